// The folder-listing endpoint and the server check built on it.

#include <string_view>

#include "common/text.h"
#include "net/http_client.h"
#include "repo/product_table.h"
#include "repo/zip_name.h"

namespace fw {
namespace {

constexpr std::string_view kListingMarker = "FileList";

bool IsListableName(std::wstring_view name) {
  if (name.size() >= 2 && name.find(L"..") != std::wstring_view::npos) return false;
  for (const wchar_t c : name) {
    const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                    c == L'.' || c == L'_' || c == L'-';
    if (!ok) return false;
  }
  return true;
}

// False when the first line is not the listing marker.
bool ParseListing(const std::string& body, std::vector<FileListEntry>& names) {
  const std::wstring text = Utf8ToWide(body);
  std::size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    auto end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = Trim(std::wstring_view(text).substr(start, end - start));
    start = end + 1;
    if (first) {
      if (line != L"FileList") return false;
      first = false;
    } else if (!line.empty() && IsListableName(line)) {
      names.push_back(FileListEntry{line});
    }
  }
  return true;
}

}  // namespace

FetchResult HttpClient::ListFolder(const std::wstring& folderPath, std::vector<FileListEntry>& names,
                                   std::wstring& error) const {
  const std::wstring baseUrl = CurrentBaseUrl();
  const std::wstring url = baseUrl + L"filelistv2.php?dir=/ApplicationUpdate/" + folderPath;
  std::string body;
  std::uint32_t status = 0;
  std::wstring reason;
  const FetchResult fetched = GetToMemory(url, body, reason, &status);
  if (fetched != FetchResult::Ok) {
    // A server may answer a folder it lacks with an error status and an empty listing.
    if (status >= 500 && body.starts_with(kListingMarker)) {
      names.clear();
      return FetchResult::Ok;
    }
  } else {
    names.clear();
    if (ParseListing(body, names)) return FetchResult::Ok;
    names.clear();
    reason = L"Unexpected file list response";
  }
  error = folderPath + L" could not be listed\r\n" + HostOfUrl(baseUrl) + L": " + reason + L"\r\n";
  return FetchResult::Failed;
}

bool HttpClient::CheckServer(int serverIndex, std::wstring& error) {
  if (static_cast<unsigned>(serverIndex) >= baseUrls_.size()) {
    error = L"Invalid server";
    return false;
  }
  currentServer_ = serverIndex;
  std::vector<FileListEntry> names;
  if (ListFolder(L"Fetchwell", names, error) != FetchResult::Ok) return false;
  for (const auto& entry : names) {
    if (repo_detail::IsZipName(entry.name)) {
      DiscoverVersions();
      return true;
    }
  }
  error = HostOfUrl(CurrentBaseUrl()) + L": no updater published in /ApplicationUpdate/Fetchwell/";
  return false;
}

}  // namespace fw
