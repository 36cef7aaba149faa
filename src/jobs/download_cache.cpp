#include "jobs/download_cache.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "common/file_system.h"
#include "common/file_write.h"
#include "common/folder_tree.h"
#include "common/fs_path.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/temp_name.h"
#include "common/text.h"
#include "jobs/package_lock.h"
#include "repo/product_table.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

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
  std::wstring relative;  // below the cache, "/" between components
  std::uint64_t size;
  fs::file_time_type used;
};

// The part of path below the cache folder; empty when it is not below it.
std::wstring RelativeToCache(const std::wstring& cacheFolder, const std::wstring& path) {
  const std::wstring prefix = JoinPath(cacheFolder, L"");
  if (cacheFolder.empty() || path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
    return {};
  return path.substr(prefix.size());
}

std::wstring RelativeText(const fs::path& path, const fs::path& root) {
  return FromFsPathGeneric(path.lexically_relative(root));
}

// A cached file's path as CachedPackagePath spells it (its package lock is
// keyed by that text): joined one component at a time.
std::wstring PackagePathOf(const std::wstring& cacheFolder, const std::wstring& relative) {
  std::wstring path = cacheFolder;
  for (std::size_t start = 0; start <= relative.size();) {
    std::size_t end = relative.find(L'/', start);
    if (end == std::wstring::npos) end = relative.size();
    path = JoinPath(path, relative.substr(start, end - start));
    start = end + 1;
  }
  return path;
}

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

std::wstring AdoptFromOtherServer(const std::wstring& cacheFolder, const std::wstring& path,
                                  const std::wstring& packagePath,
                                  const std::function<bool(const std::wstring& candidate)>& sameContent) {
  const std::wstring relative = RelativeToCache(cacheFolder, path);
  if (relative.empty() || !IsOwnFolderOrMissing(cacheFolder)) return {};
  for (const std::wstring& host : ListOwnFolderNames(cacheFolder)) {
    const std::wstring candidateRelative = host + L"/" + packagePath;
    if (candidateRelative == relative || QueryEntryBelow(cacheFolder, candidateRelative) != EntryKind::File)
      continue;
    const std::wstring candidate = PackagePathOf(cacheFolder, candidateRelative);
    if (!sameContent(candidate)) continue;
    // A copy, not a link: each place stays a file of its own to resume, replace or prune.
    const std::wstring scratch = JoinPath(GetParentFolder(path), MakeTemporaryName());
    std::error_code ec;
    std::uint32_t code = 0;
    if (fs::copy_file(ToFsPath(candidate), ToFsPath(scratch), ec) && RenameReplacing(scratch, path, code))
      return host;
    RemoveFile(scratch);
    return {};
  }
  return {};
}

bool PreparePackagePlace(const std::wstring& cacheFolder, const std::wstring& path, std::wstring& error) {
  const std::wstring relative = RelativeToCache(cacheFolder, path);
  if (relative.empty()) {
    // Not checked: a folder that cannot be made shows up as a download error.
    CreateFolderTree(GetParentFolder(path));
    return true;
  }
  // The state folder holding the cache may be reached through a link; the
  // cache itself is Fetchwell's own and is never written through one.
  if (!IsOwnFolderOrMissing(cacheFolder)) {
    error = L"Cannot use the download folder " + EscapeControlCharacters(cacheFolder) +
            L" - it is a symbolic link (or not a folder), which is never followed";
    return false;
  }
  CreateFolderTree(cacheFolder);
  const std::wstring folder = GetParentFolder(relative);
  std::uint32_t code = 0;
  if (!CreateFolderBelow(cacheFolder, folder, code)) {
    error = L"Cannot create the download folder " + EscapeControlCharacters(JoinPath(cacheFolder, folder)) +
            L" - " + SystemErrorText(code);
    return false;
  }
  if (QueryEntryBelow(cacheFolder, relative) == EntryKind::Other && !RemoveFileBelow(cacheFolder, relative)) {
    error = L"Cannot remove what stands at " + EscapeControlCharacters(path) + L" (not a regular file) - " +
            SystemErrorText(LastSystemError());
    return false;
  }
  return true;
}

bool PackageFolderVanished(const std::wstring& cacheFolder, const std::wstring& path) {
  const std::wstring relative = RelativeToCache(cacheFolder, path);
  if (relative.empty()) return !FolderExists(GetParentFolder(path));
  return QueryEntryBelow(cacheFolder, GetParentFolder(relative)) != EntryKind::Folder;
}

void MarkCacheFileUsed(const std::wstring& path) {
  std::error_code ignored;
  const fs::path file = ToFsPath(path);
  if (!fs::is_regular_file(fs::symlink_status(file, ignored))) return;
  fs::last_write_time(file, fs::file_time_type::clock::now(), ignored);
}

void PruneDownloadCache(const std::wstring& cacheFolder, const CacheLimits& limits,
                        const std::vector<std::wstring>& keep, const std::wstring& stateFolder) {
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
      if (!fileError) files.push_back({it->path(), RelativeText(it->path(), root), size, used});
    }
  }
  const auto removable = [&](const CachedFile& file) {
    return !kept.contains(file.path) && now - file.used > limits.inUse;
  };
  // A file goes only while this run holds its package lock, and only when no
  // run has used it since the scan: a run that holds the lock is downloading
  // it or has yet to extract it.
  const auto remove = [&](const CachedFile& file) {
    FolderLock lock;
    LockHolder holder;
    std::wstring error;
    const std::wstring packageFile = PackagePathOf(cacheFolder, file.relative);
    if (!stateFolder.empty() && lock.Acquire(PackageLockPath(stateFolder, packageFile), holder, error) !=
                                    FolderLock::Result::Acquired)
      return false;
    std::error_code timeError;
    const auto used = fs::last_write_time(file.path, timeError);
    if (timeError || fs::file_time_type::clock::now() - used <= limits.inUse) return false;
    return RemoveFileBelow(cacheFolder, file.relative);
  };
  std::uint64_t total = 0;
  std::vector<CachedFile> remaining;
  for (const CachedFile& file : files) {
    if (!(removable(file) && now - file.used > limits.maxAge && remove(file))) {
      total += file.size;
      remaining.push_back(file);
    }
  }
  std::sort(remaining.begin(), remaining.end(),
            [](const CachedFile& a, const CachedFile& b) { return a.used < b.used; });
  for (const CachedFile& file : remaining) {
    if (total <= limits.maxBytes) break;
    if (removable(file) && remove(file)) total -= file.size;
  }
  // Deepest first; a folder that still holds something stays, and so does
  // an empty one modified lately: a run may be about to download into it.
  std::sort(folders.begin(), folders.end(),
            [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
  for (const fs::path& folder : folders) {
    std::error_code timeError;
    const auto modified = fs::last_write_time(folder, timeError);
    if (timeError || fs::file_time_type::clock::now() - modified <= limits.inUse) continue;
    RemoveEmptyFolderBelow(cacheFolder, RelativeText(folder, root));
  }
}

}  // namespace fw
