// The folder lock on POSIX: flock on the lock file, which is removed while
// still held on release.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_system.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/text.h"
#include "common/unique_fd_posix.h"
#include "jobs/folder_lock.h"

namespace fw {
namespace {

const wchar_t* const kLinkedFolderText = L"its folder is a symbolic link, which is never followed";

std::string ReadHolderText(int fd) {
  std::string text(256, '\0');
  const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text;
}

// The locks folder, made when missing and kept private to the user. It is
// opened as itself: a link at its name is refused, never followed (nor
// handed a chmod). 0 or errno: ELOOP for a link, ENOENT when another run
// removed the folder meanwhile.
int OpenLocksFolder(const std::wstring& folder, UniqueFd& fd) {
  CreateFolderTree(folder);
  const std::string path = WideToSystemBytes(folder);
  fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.IsValid()) {
    const int code = errno;
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) ? ELOOP : code;
  }
  ::fchmod(fd.Get(), 0700);
  return 0;
}

// Opens (creating it) the lock file name in the locks folder. A link, FIFO,
// socket or device there is nobody's lock: it loses only itself (a target is
// never touched, a FIFO never waited on) and the name is tried again. 0 or
// errno.
int OpenLockFile(int folderFd, const std::string& name, UniqueFd& fd, struct stat& info) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    fd = UniqueFd(
        ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.IsValid() && ::fstat(fd.Get(), &info) != 0) fd.Reset();
    if (fd.IsValid() && S_ISREG(info.st_mode)) return 0;
    // A link gives ELOOP, a socket ENXIO; a FIFO or device opens and is seen by fstat.
    const int code = fd.IsValid() ? 0 : errno;
    if (code != 0 && code != ELOOP && code != ENXIO) return code;
    fd.Reset();
    if (::unlinkat(folderFd, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
  }
  return ELOOP;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

}  // namespace

FolderLock::Result FolderLock::Acquire(const std::wstring& lockPath, LockHolder& holder,
                                       std::wstring& error) {
  Release();
  const std::wstring locksFolder = GetParentFolder(lockPath);
  const std::string name = WideToSystemBytes(GetFileNamePart(lockPath));
  // The file is removed when released; a holder may remove it between our
  // open and our lock, so the lock only counts on the file still standing
  // at the name.
  for (int attempt = 0; attempt < 8; ++attempt) {
    UniqueFd folder;
    if (const int code = OpenLocksFolder(locksFolder, folder); code != 0) {
      if (code == ENOENT) continue;  // another run removed the empty locks folder on its way out
      error = L"Cannot create the lock file: " + lockPath + L" - " +
              (code == ELOOP ? kLinkedFolderText : SystemErrorText(static_cast<std::uint32_t>(code)));
      return Result::Failed;
    }
    UniqueFd fd;
    struct stat opened {};
    if (const int code = OpenLockFile(folder.Get(), name, fd, opened); code != 0) {
      if (code == ENOENT) continue;  // the folder went while we stood in it
      error = L"Cannot create the lock file: " + lockPath + L" - " +
              SystemErrorText(static_cast<std::uint32_t>(code));
      return Result::Failed;
    }
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      const int code = errno;
      holder = ParseLockHolder(ReadHolderText(fd.Get()));
      if (code == EWOULDBLOCK) return Result::Busy;
      error = L"Cannot lock " + lockPath + L" - " + SystemErrorText(static_cast<std::uint32_t>(code));
      return Result::Failed;
    }
    struct stat named {};
    if (::fstatat(folder.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named)) {
      const std::string text = LockHolderText();
      if (::ftruncate(fd.Get(), 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd.Get(), text.data(), text.size(), 0);
      }
      handle_ = fd.Release();
      path_ = lockPath;
      return Result::Acquired;
    }
  }
  error = L"Cannot lock " + lockPath;
  return Result::Failed;
}

void FolderLock::Release() {
  if (handle_ < 0) return;
  // Removed while still held, so nobody can lock a file that is on its way out.
  ::unlink(WideToSystemBytes(path_).c_str());
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace fw
