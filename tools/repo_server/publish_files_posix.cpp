/*
 * Gives the publisher its POSIX file primitives: an atomic replace through a temporary file that
 * is written, synced, closed and renamed over the target, a size-capped read of a regular file, a
 * remove that accepts an absent file, and a non-blocking exclusive flock held by a descriptor.
 * Every open here uses O_NOFOLLOW and O_CLOEXEC, and errno values are turned into text by Reason.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/unique_fd_posix.h"
#include "repo_server/publish_files.h"

namespace fw::publish_detail {
namespace {

std::string Reason(int code) { return std::strerror(code); }

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    // A write interrupted by a signal is retried, and a short write only drops the bytes taken, so
    // the loop sends the rest.
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

bool ReplaceFile(const std::string& path, std::string_view content, std::string& error) {
  const std::string temporary = path + "@tmp";
  ::unlink(temporary.c_str());  // left by a publish that was killed
  // O_EXCL would fail on a leftover temporary, which is why it is unlinked first; it also refuses
  // to write through a link placed at that name.
  UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  // failure keeps the first errno seen, and each later step runs only while it is still 0, so a
  // close error never hides an earlier write error.
  int failure = out.IsValid() ? 0 : errno;
  // The fsync before the rename puts the new bytes on disk before they take the target's name.
  if (failure == 0 && (!WriteAll(out.Get(), content) || ::fsync(out.Get()) != 0)) failure = errno;
  if (out.IsValid() && !out.Close() && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  if (failure == 0) return true;
  ::unlink(temporary.c_str());
  error = "cannot write " + path + ": " + Reason(failure);
  return false;
}

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes) {
  const UniqueFd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!in.IsValid() || ::fstat(in.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) > maxBytes) {
    return std::nullopt;
  }
  std::string content(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t got = ::read(in.Get(), content.data() + done, content.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 before st_size bytes arrive means the file shrank after fstat and gives nullopt;
    // bytes added past st_size are simply not read.
    if (got <= 0) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  return content;
}

bool RemoveFile(const std::string& path, std::string& error) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  error = "cannot remove " + path + ": " + Reason(errno);
  return false;
}

bool PublishLock::Acquire(const std::string& path, std::string& error) {
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.IsValid()) {
    error = "cannot open " + path + ": " + Reason(errno);
    return false;
  }
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting; on any
  // failure the local descriptor closes on return and file_ is left as it was.
  if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? "another publish of this folder is running (" + path + ")"
                                 : "cannot lock " + path + ": " + Reason(errno);
    return false;
  }
  file_ = std::move(file);
  return true;
}

}  // namespace fw::publish_detail
