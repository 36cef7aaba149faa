// The folder-listing endpoint and the server check built on it.

#include <string_view>

#include "net/http_client.h"
#include "repo/file_list_body.h"
#include "repo/product_table.h"
#include "repo/zip_name.h"

namespace fw {
namespace {

constexpr std::string_view kListingMarker = "FileList";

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
    if (repo_detail::ParseFileListBody(body, names)) return FetchResult::Ok;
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
      // Before any version is read: a listing of a server whose release does
      // not verify must not reach the user.
      if (!LoadReleaseManifest(error)) return false;
      DiscoverVersions();
      return true;
    }
  }
  error = HostOfUrl(CurrentBaseUrl()) + L": no updater published in /ApplicationUpdate/Fetchwell/";
  return false;
}

}  // namespace fw
