/*
 * Opens files for the digests on POSIX systems and reads them at explicit offsets. Open gives a
 * descriptor for a regular file only, together with its device and inode as the identity and its
 * size. OpenWhole gives a descriptor for any non-folder path. ReadAt uses pread, so reads never
 * move a shared file position.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/digest_source.h"
#include "common/text.h"

namespace fw {

DigestSource DigestSource::Open(const std::wstring& path, DigestFileIdentity& identity, std::uint64_t& size) {
  DigestSource source;
  // O_NONBLOCK: a FIFO would otherwise wait for a writer for good.
  const int fd = ::open(WideToSystemBytes(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // O_NOFOLLOW makes open itself fail when the last name is a symbolic link.
  if (fd < 0) return source;
  source.handle_ = fd;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Reset calls close, which may change errno, so the fstat error is saved and restored.
    const int code = errno;
    source.Reset();
    errno = code;
    return source;
  }
  // A folder opens successfully with O_RDONLY, so it is turned away here with EISDIR; other
  // non-regular files get EINVAL.
  if (!S_ISREG(info.st_mode)) {
    source.Reset();
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return source;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  size = static_cast<std::uint64_t>(info.st_size);
  return source;
}

DigestSource DigestSource::OpenWhole(const std::wstring& path) {
  DigestSource source;
  const int fd = ::open(WideToSystemBytes(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return source;
  source.handle_ = fd;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    source.Reset();
    errno = EISDIR;
    return source;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return source;
}

void DigestSource::Reset() {
  if (handle_ == kClosed) return;
  ::close(static_cast<int>(handle_));
  handle_ = kClosed;
}

std::int64_t DigestSource::ReadAt(char* buffer, std::size_t length, std::uint64_t offset) const {
  ssize_t got;
  // A read cut short by a signal is retried. On an invalid handle, pread fails and -1 is returned.
  do {
    got = ::pread(static_cast<int>(handle_), buffer, length, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace fw
