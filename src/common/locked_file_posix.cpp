#include "common/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/text.h"
#include "common/unique_fd_posix.h"

namespace fw {
namespace {

// Cuts a file to nothing only when it holds something: ext4 pushes a file
// that was cut to disk when it is closed, which costs a large download a
// noticeable pause.
bool EmptyFile(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size == 0) return true;
  return ::ftruncate(fd, 0) == 0;
}

}  // namespace

bool LockedWriteFile::Open(const std::wstring& path, bool append, std::uint32_t& errorCode, bool* notAFile) {
  Close();
  if (notAFile) *notAFile = false;
  // O_NONBLOCK: opening a FIFO for writing would otherwise wait for a reader
  // for good. It changes nothing for a regular file.
  UniqueFd fd(::open(WideToSystemBytes(path).c_str(),
                     O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!fd.IsValid()) {
    const int code = errno;
    // A link (ELOOP), a FIFO or socket without a reader (ENXIO), a folder (EISDIR).
    if (notAFile) *notAFile = code == ELOOP || code == ENXIO || code == EISDIR;
    errorCode = static_cast<std::uint32_t>(code);
    return false;
  }
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) {
    errorCode = static_cast<std::uint32_t>(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    if (notAFile) *notAFile = true;
    errorCode = EINVAL;
    return false;
  }
  const bool ok = ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0 &&
                  (append ? ::lseek(fd.Get(), 0, SEEK_END) >= 0 : EmptyFile(fd.Get()));
  if (!ok) {
    errorCode = static_cast<std::uint32_t>(errno);
    return false;
  }
  handle_ = fd.Release();
  return true;
}

bool LockedWriteFile::WriteAll(const void* data, std::size_t size, std::uint32_t& errorCode) {
  if (WriteAllTo(static_cast<int>(handle_), data, size)) return true;
  errorCode = static_cast<std::uint32_t>(errno);
  return false;
}

void LockedWriteFile::Close() {
  if (handle_ == kClosed) return;
  ::close(static_cast<int>(handle_));
  handle_ = kClosed;
}

}  // namespace fw
