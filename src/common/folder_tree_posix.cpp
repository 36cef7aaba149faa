/*
 * Carries out the folder-tree operations on POSIX. Every walk holds an open directory descriptor
 * and reaches the next level with openat or fstatat and O_NOFOLLOW or AT_SYMLINK_NOFOLLOW, so a
 * link below the starting folder is examined or removed but not entered. FolderHandle wraps one
 * such descriptor in its State, and List, OpenChild, MakeEmptiable and RemoveEntry each act
 * relative to it by entry name. The functions ending in Below split a relative path into
 * components and walk from the root one component at a time. Free space, file-system id, sync and
 * real path all work on the nearest existing part of a path.
 */
#include "common/folder_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/file_system.h"
#include "common/folder_handle.h"
#include "common/paths.h"
#include "common/temp_name.h"
#include "common/text.h"
#include "common/unique_fd_posix.h"

namespace fw {
namespace {

struct DirCloser {
  // closedir also closes the descriptor that fdopendir took over.
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::vector<std::string> EntryNames(int dirFd) {
  std::vector<std::string> names;
  // A fresh descriptor of the same folder is listed, because fdopendir takes ownership of it;
  // dirFd stays with its owner and its read position is untouched.
  const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return names;
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listFd));
  if (!dir) {
    ::close(listFd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    // Names come in readdir order, with no sorting.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

UniqueFd OpenFolder(const std::wstring& folder) {
  // No O_NOFOLLOW: the starting folder itself may be reached through a link.
  return UniqueFd(::open(WideToSystemBytes(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd OpenChildFolder(int dirFd, const std::string& name) {
  // O_NOFOLLOW makes a link at name fail instead of being followed, and O_DIRECTORY fails on a
  // non-folder; OpenOrMakeChildFolder treats the resulting ELOOP or ENOTDIR as a misplaced entry.
  return UniqueFd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Splits at "/" and drops empty and "." components.
std::vector<std::string> Components(const std::wstring& relative) {
  std::vector<std::string> parts;
  const std::string bytes = WideToSystemBytes(relative);
  std::size_t start = 0;
  // "<=" also visits the text after the last slash, e.g. "a//./b/" gives {"a", "b"}: the empty
  // parts and "." are dropped.
  while (start <= bytes.size()) {
    std::size_t end = bytes.find('/', start);
    if (end == std::string::npos) end = bytes.size();
    std::string part = bytes.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

// The folder holding the last component, reached without following links.
UniqueFd OpenParentBelow(const std::wstring& root, const std::vector<std::string>& parts) {
  UniqueFd current = OpenFolder(root);
  // Stops at the first open that fails, returning an invalid descriptor with errno from that open;
  // with one component, the root itself is the parent.
  for (std::size_t i = 0; i + 1 < parts.size() && current.IsValid(); ++i) {
    current = OpenChildFolder(current.Get(), parts[i]);
  }
  return current;
}

// Opens (making it when missing) the folder name below dirFd; 0 or errno.
int OpenOrMakeChildFolder(int dirFd, const std::string& name, UniqueFd& child) {
  // Four rounds bound the retries when the entry keeps changing between steps.
  for (int attempt = 0; attempt < 4; ++attempt) {
    child = OpenChildFolder(dirFd, name);
    if (child.IsValid()) return 0;
    const int code = errno;
    if (code == ENOENT) {
      // The mode 0777 is reduced by the umask; EEXIST means someone made it meanwhile, and the
      // next round opens it.
      if (::mkdirat(dirFd, name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
      continue;
    }
    // Any other error, such as EACCES, is returned as it is.
    if (code != ELOOP && code != ENOTDIR) return code;
    struct stat info {};
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    // A regular file where a folder belongs is refused, never removed.
    if (S_ISREG(info.st_mode)) return ENOTDIR;
    // A link or special file where a folder belongs loses only itself.
    if (!S_ISDIR(info.st_mode) && ::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
  }
  // The entry changed on every round.
  return ELOOP;
}

// One walk from root down; 0 or errno (ENOENT when a folder on the way
// was removed while the walk stood in it).
int MakeFoldersBelow(const std::wstring& root, const std::vector<std::string>& parts) {
  UniqueFd current = OpenFolder(root);
  // errno from the failed open of the root.
  if (!current.IsValid()) return errno;
  for (const std::string& part : parts) {
    UniqueFd child;
    if (const int code = OpenOrMakeChildFolder(current.Get(), part, child); code != 0) return code;
    current = std::move(child);
  }
  // futimens with nullptr sets both times to now on the last folder reached, which is the root
  // itself when parts is empty.
  return ::futimens(current.Get(), nullptr) == 0 ? 0 : errno;
}

// The nearest part of the path that exists (the path itself when it does).
std::string NearestExisting(std::string path) {
  struct stat info {};
  // Drops one trailing component per failed stat, e.g. "/a/b/c" with only "/a" existing gives "/a"
  // and a missing "/x" gives "/". A relative path with no slash left gives empty.
  while (!path.empty() && ::stat(path.c_str(), &info) != 0) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return path;
}

}  // namespace

// Holds the one descriptor; an invalid UniqueFd until an Open or OpenChild fills it.
struct FolderHandle::State {
  UniqueFd fd;
};

// Each constructed handle owns a State, so state_ is null only after a move, which IsValid checks.
FolderHandle::FolderHandle() : state_(std::make_unique<State>()) {}
FolderHandle::~FolderHandle() = default;
FolderHandle::FolderHandle(FolderHandle&&) noexcept = default;
FolderHandle& FolderHandle::operator=(FolderHandle&&) noexcept = default;

FolderHandle FolderHandle::Open(const std::wstring& path) {
  FolderHandle handle;
  handle.state_->fd = OpenFolder(path);
  return handle;
}

FolderHandle FolderHandle::OpenNoFollow(const std::wstring& path) {
  FolderHandle handle;
  handle.state_->fd =
      UniqueFd(::open(WideToSystemBytes(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return handle;
}

bool FolderHandle::IsValid() const { return state_ && state_->fd.IsValid(); }

std::vector<ListedEntry> FolderHandle::List() const {
  std::vector<ListedEntry> entries;
  for (const std::string& name : EntryNames(state_->fd.Get())) {
    struct stat info {};
    // An entry removed between readdir and fstatat is left out.
    if (::fstatat(state_->fd.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const ListedKind kind = S_ISREG(info.st_mode)   ? ListedKind::File
                            : S_ISDIR(info.st_mode) ? ListedKind::Folder
                                                    : ListedKind::Other;
    // The size is recorded for every kind but is meant for files.
    entries.push_back({SystemBytesToWide(name), kind, static_cast<std::uint64_t>(info.st_size)});
  }
  return entries;
}

std::vector<std::wstring> FolderHandle::Names() const {
  std::vector<std::wstring> names;
  for (const std::string& name : EntryNames(state_->fd.Get())) names.push_back(SystemBytesToWide(name));
  return names;
}

FolderHandle FolderHandle::OpenChild(const ListedEntry& entry) const {
  FolderHandle child;
  // Invalid when the entry has since become a link or stopped being a folder.
  child.state_->fd = OpenChildFolder(state_->fd.Get(), WideToSystemBytes(entry.name));
  return child;
}

void FolderHandle::MakeEmptiable(const ListedEntry& entry) const {
  const std::string name = WideToSystemBytes(entry.name);
  struct stat info {};
  // Keeps the other bits and adds owner read, write and search, e.g. 0555 becomes 0755; an entry
  // gone meanwhile is left alone.
  if (::fstatat(state_->fd.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  // A folder without owner permissions cannot be listed or emptied.
  ::fchmodat(state_->fd.Get(), name.c_str(), (info.st_mode & 07777) | S_IRWXU, 0);
}

bool FolderHandle::RemoveEntry(const ListedEntry& entry) const {
  // AT_REMOVEDIR succeeds only on an empty folder; a link or special file is unlinked itself.
  const int flags = entry.kind == ListedKind::Folder ? AT_REMOVEDIR : 0;
  return ::unlinkat(state_->fd.Get(), WideToSystemBytes(entry.name).c_str(), flags) == 0;
}

bool GetFileStamp(const std::wstring& path, std::uint64_t& size, std::int64_t& modifiedTime) {
  struct stat info {};
  // stat follows links, so a link to a regular file reports its target.
  if (::stat(WideToSystemBytes(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  size = static_cast<std::uint64_t>(info.st_size);
  modifiedTime = static_cast<std::int64_t>(info.st_mtime);
  return true;
}

bool GetInstalledFileFacts(const std::wstring& path, InstalledFileFacts& facts) {
  struct stat info {};
  // lstat makes a link at the path count as not a regular file, giving false.
  if (::lstat(WideToSystemBytes(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  facts.size = static_cast<std::uint64_t>(info.st_size);
  facts.modifiedTime = static_cast<std::int64_t>(info.st_mtime);
  facts.modeBits = static_cast<unsigned>(info.st_mode) & 07777;
  facts.hasModeBits = true;
  return true;
}

EntryKind QueryEntryBelow(const std::wstring& root, const std::wstring& relative, std::uint64_t* size) {
  if (size) *size = 0;
  const std::vector<std::string> parts = Components(relative);
  // A relative path with no components, such as "" or "./", asks about the root itself.
  if (parts.empty()) return FolderExists(root) ? EntryKind::Folder : EntryKind::Missing;
  UniqueFd current = OpenFolder(root);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!current.IsValid()) return EntryKind::Missing;
    struct stat info {};
    if (::fstatat(current.Get(), parts[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      return EntryKind::Missing;
    // A link or file on the way gives Other before anything is opened, e.g. "a/b" where "a" is a
    // link.
    if (!S_ISDIR(info.st_mode)) return EntryKind::Other;
    // The fstatat and the open are separate steps; if the entry changes between them, the open
    // fails and the next check gives Missing.
    current = OpenChildFolder(current.Get(), parts[i]);
  }
  if (!current.IsValid()) return EntryKind::Missing;
  struct stat info {};
  if (::fstatat(current.Get(), parts.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return EntryKind::Missing;
  if (S_ISDIR(info.st_mode)) return EntryKind::Folder;
  if (!S_ISREG(info.st_mode)) return EntryKind::Other;
  if (size) *size = static_cast<std::uint64_t>(info.st_size);
  return EntryKind::File;
}

bool CreateFolderBelow(const std::wstring& root, const std::wstring& relative, std::uint32_t& errorCode) {
  const std::vector<std::string> parts = Components(relative);
  const std::wstring normalized = NormalizePath(root);
  // Another process may remove an empty folder on the way between our steps:
  // the walk then starts again from the root.
  int code = ENOENT;
  // code starts at ENOENT so the first walk runs; only ENOENT starts another, up to three walks,
  // after which ENOENT is returned.
  for (int round = 0; round < 3 && code == ENOENT; ++round) code = MakeFoldersBelow(normalized, parts);
  // Set on success too, to 0.
  errorCode = static_cast<std::uint32_t>(code);
  return code == 0;
}

bool RemoveFileBelow(const std::wstring& root, const std::wstring& relative) {
  const std::vector<std::string> parts = Components(relative);
  if (parts.empty()) return false;
  const UniqueFd parent = OpenParentBelow(root, parts);
  // A missing folder on the way means the file cannot be there, so it counts as removed; other
  // failures, a link on the way included, give false.
  if (!parent.IsValid()) return errno == ENOENT;
  // Without AT_REMOVEDIR only a file or a link is removed, never a folder.
  return ::unlinkat(parent.Get(), parts.back().c_str(), 0) == 0 || errno == ENOENT;
}

bool RemoveEmptyFolderBelow(const std::wstring& root, const std::wstring& relative) {
  const std::vector<std::string> parts = Components(relative);
  if (parts.empty()) return false;
  const UniqueFd parent = OpenParentBelow(root, parts);
  if (!parent.IsValid()) return false;
  // A folder that still holds entries fails.
  return ::unlinkat(parent.Get(), parts.back().c_str(), AT_REMOVEDIR) == 0;
}

std::wstring NearestExistingPath(const std::wstring& path) {
  return SystemBytesToWide(NearestExisting(WideToSystemBytes(NormalizePath(path))));
}

bool GetFileSystemId(const std::wstring& path, std::uint64_t& id) {
  const std::string existing = NearestExisting(WideToSystemBytes(NormalizePath(path)));
  struct stat info {};
  if (existing.empty() || ::stat(existing.c_str(), &info) != 0) return false;
  // st_dev serves as the id, so two paths on one device compare equal.
  id = static_cast<std::uint64_t>(info.st_dev);
  return true;
}

bool CanCreateFileIn(const std::wstring& folder, std::uint32_t& errorCode) {
  const std::string probe = WideToSystemBytes(JoinPath(NormalizePath(folder), MakeTemporaryName()));
  // O_EXCL and O_NOFOLLOW ensure the probe is a new file, never an existing one or a link target.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    errorCode = static_cast<std::uint32_t>(errno);
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

bool GetFreeSpace(const std::wstring& path, std::uint64_t& bytes) {
  const std::string existing = NearestExisting(WideToSystemBytes(NormalizePath(path)));
  struct statvfs info {};
  if (existing.empty() || ::statvfs(existing.c_str(), &info) != 0) return false;
  // f_bavail counts the blocks free to unprivileged users, times the fragment size, e.g. 1000
  // blocks of 4096 bytes give 4096000.
  bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
  return true;
}

void SyncFileSystemOf(const std::wstring& path) {
  const std::string existing = NearestExisting(WideToSystemBytes(NormalizePath(path)));
  // With no existing part, as for a relative path, the root's file system is synced.
  const UniqueFd fd(::open(existing.empty() ? "/" : existing.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.IsValid()) ::syncfs(fd.Get());
}

std::wstring RealPathOf(const std::wstring& path) {
  const std::string full = WideToSystemBytes(NormalizePath(path));
  const std::string existing = NearestExisting(full);
  // Falls back to the normalized text when nothing exists or realpath fails.
  if (existing.empty()) return NormalizePath(path);
  char resolved[PATH_MAX];
  if (!::realpath(existing.c_str(), resolved)) return NormalizePath(path);
  std::string result = resolved;
  // existing is a prefix of full, so the rest is the missing tail, e.g. full "/a/b/c", existing
  // "/a" resolving to "/r/a" gives "/r/a/b/c".
  const std::string rest = full.substr(existing.size());  // "" or "/missing/parts"
  if (!rest.empty()) result = result == "/" ? rest : result + rest;
  return SystemBytesToWide(result);
}

}  // namespace fw
