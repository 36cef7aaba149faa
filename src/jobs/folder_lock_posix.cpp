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
#include "jobs/folder_lock.h"

namespace fw {
namespace {

std::string ReadHolderText(int fd) {
  std::string text(256, '\0');
  const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text;
}

}  // namespace

FolderLock::Result FolderLock::Acquire(const std::wstring& lockPath, LockHolder& holder,
                                       std::wstring& error) {
  Release();
  const std::wstring locksFolder = GetParentFolder(lockPath);
  CreateFolderTree(locksFolder);
  ::chmod(WideToSystemBytes(locksFolder).c_str(), 0700);
  const std::wstring& widePath = lockPath;
  const std::string path = WideToSystemBytes(widePath);
  // The file is removed when released; a holder may remove it between our
  // open and our lock, so the lock only counts on the file still standing
  // at the name.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
      // Another run removed the empty locks folder on its way out.
      CreateFolderTree(locksFolder);
      continue;
    }
    if (fd < 0) {
      error = L"Cannot create the lock file: " + widePath + L" - " + SystemErrorText(LastSystemError());
      return Result::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int code = errno;
      holder = ParseLockHolder(ReadHolderText(fd));
      ::close(fd);
      if (code == EWOULDBLOCK) return Result::Busy;
      error = L"Cannot lock " + widePath + L" - " + SystemErrorText(static_cast<std::uint32_t>(code));
      return Result::Failed;
    }
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
        opened.st_dev == named.st_dev) {
      const std::string text = LockHolderText();
      if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
      }
      handle_ = fd;
      path_ = widePath;
      return Result::Acquired;
    }
    ::close(fd);
  }
  error = L"Cannot lock " + widePath;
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
