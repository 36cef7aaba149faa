/*
 * Copies a file over a target so the target is never half-written: the content goes into a
 * temporary file beside the target, gets the source's permission bits, is flushed to disk and only
 * then renamed over it. FileDescriptor closes each descriptor on every exit without disturbing
 * errno, so a failure reports the errno of the call that failed.
 */
#include "app/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/text.h"

namespace fw {
namespace {

// Closes the descriptor on every path; keeps errno of the failure that matters.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // fd_ becomes -1 before close runs, so the destructor never closes the descriptor a second time,
  // even when this close fails.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Copies in 64 KiB pieces until read reports end of file. A write may take fewer bytes than asked,
// so the inner loop resumes at the offset reached. EINTR repeats the interrupted call.
bool CopyContent(int from, int to) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t written = 0; written < got;) {
      const ssize_t put = ::write(to, buffer.data() + written, static_cast<std::size_t>(got - written));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return false;
      written += put;
    }
  }
}

}  // namespace

bool CopyFileReplacing(const std::wstring& source, const std::wstring& target) {
  const std::string targetPath = WideToUtf8(target);
  FileDescriptor in(::open(WideToUtf8(source).c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return false;

  // mkostemp replaces the six X's with a unique suffix in the target's own directory, so the
  // rename stays on one file system.
  std::string temporary = targetPath + ".XXXXXX";
  FileDescriptor out(::mkostemp(temporary.data(), O_CLOEXEC));
  if (out.get() < 0) return false;
  // The && chain stops at the first failure with its errno still set; st_mode & 0777 drops setuid,
  // setgid and sticky.
  const bool written = CopyContent(in.get(), out.get()) && ::fchmod(out.get(), info.st_mode & 0777) == 0 &&
                       ::fsync(out.get()) == 0 && out.Close() &&
                       ::rename(temporary.c_str(), targetPath.c_str()) == 0;
  if (!written) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
  }
  return written;
}

}  // namespace fw
