/*
 * Answers file-system questions on POSIX systems, with stat, lstat and fstatat on paths turned
 * into file-system bytes. It also builds and removes folder trees and finds the user's home and
 * base folders. The functions share no state. DeleteFolderTree gives the folder's contents to
 * EmptyOpenFolder through a handle opened without following links. It then removes the emptied
 * folder by name.
 */
#include "common/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/folder_handle.h"
#include "common/paths.h"
#include "common/text.h"

namespace fw {
namespace {

// stat follows links, so the existence checks describe the link's target. An empty path is
// reported as missing.
bool StatPath(const std::wstring& path, struct stat& info) {
  return !path.empty() && ::stat(WideToSystemBytes(path).c_str(), &info) == 0;
}

}  // namespace

bool PathExists(const std::wstring& path) {
  struct stat info {};
  return StatPath(path, info);
}

bool FileExists(const std::wstring& path) {
  struct stat info {};
  return StatPath(path, info) && !S_ISDIR(info.st_mode);
}

bool FolderExists(const std::wstring& path) {
  struct stat info {};
  return StatPath(path, info) && S_ISDIR(info.st_mode);
}

bool IsFolderEmpty(const std::wstring& folder) {
  DIR* dir = ::opendir(WideToSystemBytes(folder).c_str());
  // A folder that cannot be opened counts as empty.
  if (!dir) return true;
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

bool CreateFolderTree(const std::wstring& path) {
  const std::string target = WideToSystemBytes(NormalizePath(path));
  // Only absolute paths are built, because each prefix is made from the root down.
  if (target.empty() || target.front() != '/') return false;
  // Makes every prefix that ends before a '/' and then the whole path. For "/a/b" that is "/a",
  // then "/a/b". A prefix that already exists is skipped through EEXIST.
  for (std::size_t pos = 1; pos <= target.size(); ++pos) {
    if (pos != target.size() && target[pos] != '/') continue;
    const std::string prefix = target.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  // lstat is true even when a file, not a folder, holds the name.
  return ::lstat(target.c_str(), &info) == 0;
}

bool DeleteFolderTree(const std::wstring& folder) {
  const std::string path = WideToSystemBytes(folder);
  if (path.empty()) return false;
  struct stat info {};
  // lstat keeps a link to a folder from counting as a folder, so a link is never emptied or
  // removed here.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  ::chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);
  // Every name below is opened relative to its parent without following a
  // link, so a link swapped in cannot lead outside the tree.
  const FolderHandle handle = FolderHandle::OpenNoFollow(folder);
  // If the folder cannot be opened, its contents stay. rmdir then fails unless it was already
  // empty.
  if (handle.IsValid()) EmptyOpenFolder(handle);
  return ::rmdir(path.c_str()) == 0;
}

bool RemoveEmptyFolder(const std::wstring& folder) {
  const std::string path = WideToSystemBytes(folder);
  // ENOENT counts as success, because the folder is gone either way.
  return !path.empty() && (::rmdir(path.c_str()) == 0 || errno == ENOENT);
}

std::vector<std::wstring> ListSubfolders(const std::wstring& folder) {
  std::vector<std::wstring> names;
  const int fd = ::open(WideToSystemBytes(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  // fdopendir did not take the descriptor, so it is closed here. Once it succeeds, closedir closes
  // it.
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW makes a link to a folder fail S_ISDIR, so it is skipped. An entry that
    // cannot be examined is also skipped.
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) continue;
    names.push_back(SystemBytesToWide(name));
  }
  ::closedir(dir);
  return names;
}

std::uint64_t GetFileSize(const std::wstring& path) {
  struct stat info {};
  if (!StatPath(path, info) || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

std::uint64_t GetFileSizeNoFollow(const std::wstring& path) {
  struct stat info {};
  if (path.empty() || ::lstat(WideToSystemBytes(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

std::wstring GetModulePath() {
  std::vector<char> buffer(260);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    // readlink adds no terminator and cuts long targets. A result that fills the buffer may be
    // cut, so the buffer grows, for example from 260 to 520, and the read is repeated.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return SystemBytesToWide(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring GetHomeFolder() {
  // An empty HOME counts as unset, and the password database is asked instead.
  if (const char* home = std::getenv("HOME"); home && *home) return NormalizePath(SystemBytesToWide(home));
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
    return NormalizePath(SystemBytesToWide(entry->pw_dir));
  }
  return L"/";
}

std::wstring GetXdgBaseFolder(const char* variable, std::wstring_view homeRelative) {
  // Only an absolute value is used. A relative or empty one, such as "cache", falls back to
  // homeRelative below the home folder.
  if (const char* value = std::getenv(variable); value && value[0] == '/') {
    return NormalizePath(SystemBytesToWide(value));
  }
  return JoinPath(GetHomeFolder(), homeRelative);
}

std::wstring GetEnvironmentText(const char* name) {
  const char* value = std::getenv(name);
  return value ? SystemBytesToWide(value) : std::wstring();
}

}  // namespace fw
