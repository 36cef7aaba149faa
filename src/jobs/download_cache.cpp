#include "jobs/download_cache.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "common/paths.h"
#include "common/text.h"
#include "repo/product_table.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

fs::path ToFsPath(const std::wstring& path) { return fs::path(WideToUtf8(path)); }

// A host as a folder name: the port's ":" is not allowed everywhere.
std::wstring HostFolderName(const std::wstring& baseUrl) {
  std::wstring host = HostOfUrl(baseUrl);
  for (wchar_t& c : host) {
    if (c == L':' || c == L'/' || c == L'\\') c = L'_';
  }
  return host;
}

struct CachedFile {
  fs::path path;
  std::uint64_t size;
  fs::file_time_type used;
};

}  // namespace

std::wstring DownloadCacheFolder(const std::wstring& stateFolder) {
  return JoinPath(stateFolder, L"downloads");
}

std::wstring CachedPackagePath(const std::wstring& cacheFolder, const std::wstring& serverBaseUrl,
                               const std::wstring& packagePath) {
  const std::wstring host = HostFolderName(serverBaseUrl);
  if (host.empty() || host == L"." || host == L"..") return {};
  std::wstring path = JoinPath(cacheFolder, host);
  std::size_t start = 0;
  while (start <= packagePath.size()) {
    std::size_t end = packagePath.find(L'/', start);
    if (end == std::wstring::npos) end = packagePath.size();
    const std::wstring part = packagePath.substr(start, end - start);
    if (part.empty() || part == L"." || part == L".." || part.find(L'\\') != std::wstring::npos) return {};
    path = JoinPath(path, part);
    start = end + 1;
  }
  return path;
}

void MarkCacheFileUsed(const std::wstring& path) {
  std::error_code ignored;
  fs::last_write_time(ToFsPath(path), fs::file_time_type::clock::now(), ignored);
}

void PruneDownloadCache(const std::wstring& cacheFolder, const CacheLimits& limits,
                        const std::vector<std::wstring>& keep) {
  const fs::path root = ToFsPath(cacheFolder);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return;
  std::set<fs::path> kept;
  for (const std::wstring& path : keep) kept.insert(ToFsPath(path));

  const auto now = fs::file_time_type::clock::now();
  std::vector<CachedFile> files;
  std::vector<fs::path> folders;
  // Links are neither followed nor counted: nothing outside the cache is ever removed.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status)) {
      folders.push_back(it->path());
    } else if (fs::is_regular_file(status)) {
      std::error_code fileError;
      const auto size = fs::file_size(it->path(), fileError);
      const auto used = fs::last_write_time(it->path(), fileError);
      if (!fileError) files.push_back({it->path(), size, used});
    }
  }
  const auto removable = [&](const CachedFile& file) {
    return !kept.contains(file.path) && now - file.used > limits.inUse;
  };
  std::uint64_t total = 0;
  std::vector<CachedFile> remaining;
  for (const CachedFile& file : files) {
    if (removable(file) && now - file.used > limits.maxAge) {
      fs::remove(file.path, ec);
    } else {
      total += file.size;
      remaining.push_back(file);
    }
  }
  std::sort(remaining.begin(), remaining.end(),
            [](const CachedFile& a, const CachedFile& b) { return a.used < b.used; });
  for (const CachedFile& file : remaining) {
    if (total <= limits.maxBytes) break;
    if (!removable(file)) continue;
    if (fs::remove(file.path, ec)) total -= file.size;
  }
  // Deepest first; a folder that still holds something stays.
  std::sort(folders.begin(), folders.end(),
            [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
  for (const fs::path& folder : folders) fs::remove(folder, ec);
}

}  // namespace fw
