/*
 * Replaces files whole on POSIX systems. Each write or copy goes to a freshly created temporary
 * file in the target's folder. That file is given its mode, synced, closed and then renamed over
 * the target, so the target's name points at either the old contents or the complete new ones.
 * ReplaceWith runs that sequence and takes the bytes from a produce callback, which
 * WriteFileReplacing and CopyFileReplacing supply. The other functions are thin wrappers over
 * open, rename, fopen and unlink on the system-byte form of a wide path.
 */
#include "common/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/paths.h"
#include "common/temp_name.h"
#include "common/text.h"
#include "common/unique_fd_posix.h"

namespace fw {
namespace {

// Creates a temporary file beside target, named by the one temporary pattern.
int CreateTemporaryBeside(const std::string& target, std::string& temporaryPath) {
  const auto slash = target.rfind('/');
  // The folder keeps its trailing slash, e.g. "/a/b/c.txt" gives "/a/b/", and a bare name gives
  // "", so the temporary file lands in the target's own folder and the later rename stays on one
  // file system.
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  // Only a name clash (EEXIST) leads to another try; any other failure returns -1 at once with
  // errno set for the caller.
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporaryPath = folder + MakeTemporaryNameUtf8();
    // O_EXCL fails rather than opening a file that already exists, O_NOFOLLOW refuses a link at
    // that name, and 0600 keeps the contents private until fchmod sets the final mode.
    const int fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  // All 16 names were taken; errno is still EEXIST, which ReplaceWith reports.
  return -1;
}

// Writes what produce() delivers to a temporary file, sets the mode and
// renames it over target; removes the temporary file on any failure.
template <typename Produce>
bool ReplaceWith(const std::string& target, unsigned mode, std::uint32_t& errorCode, Produce produce) {
  std::string temporary;
  UniqueFd out(CreateTemporaryBeside(target, temporary));
  if (out.Get() < 0) {
    errorCode = static_cast<std::uint32_t>(errno);
    return false;
  }
  int failure = 0;
  if (!produce(out.Get())) {
    // produce may fail without setting errno; EIO keeps failure non-zero on this path.
    failure = errno ? errno : EIO;
  } else if (::fchmod(out.Get(), mode) != 0 || ::fsync(out.Get()) != 0) {
    failure = errno;
  }
  // A close error counts only when nothing failed earlier, so the first cause is the one reported.
  if (!out.Close() && failure == 0) failure = errno;
  // rename swaps the target in one step; readers never see a half-written file.
  if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) failure = errno;
  if (failure == 0) {
    // The new name reaches the disk with its folder.
    const auto slash = target.rfind('/');
    // e.g. "/a/b" gives "/a", "/b" gives "/", and "b" gives ".".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Failing to open or sync the folder does not turn the finished replacement into a failure.
    if (folderFd.IsValid()) ::fsync(folderFd.Get());
    return true;
  }
  ::unlink(temporary.c_str());
  errorCode = static_cast<std::uint32_t>(failure);
  return false;
}

}  // namespace

bool ReadFileBytes(const std::wstring& path, std::string& bytes) {
  // A read error partway returns false with the bytes read so far still in bytes.
  bytes.clear();
  // Never through a link, and never blocking on a FIFO someone left at the path.
  UniqueFd in(::open(WideToSystemBytes(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat info {};
  // O_NONBLOCK lets the open return at once; S_ISREG then refuses the FIFO, a device or a folder.
  if (!in.IsValid() || ::fstat(in.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(in.Get(), buffer, sizeof buffer);
    // An interrupted read is retried, not reported.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    // End of file; an empty file gives true with empty bytes.
    if (got == 0) return true;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

bool WriteFileReplacing(const std::wstring& path, const std::string& bytes, unsigned mode,
                        std::uint32_t& errorCode) {
  return ReplaceWith(WideToSystemBytes(path), mode, errorCode,
                     [&](int fd) { return WriteAllTo(fd, bytes.data(), bytes.size()); });
}

bool CopyFileReplacing(const std::wstring& source, const std::wstring& target, std::uint32_t& errorCode) {
  UniqueFd in(::open(WideToSystemBytes(source).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (in.Get() < 0 || ::fstat(in.Get(), &info) != 0) {
    errorCode = static_cast<std::uint32_t>(errno);
    return false;
  }
  // The copy takes the source's permission bits masked with 0777, so setuid, setgid and sticky
  // bits are dropped, e.g. 0104755 gives 0755.
  return ReplaceWith(WideToSystemBytes(target), info.st_mode & 0777, errorCode, [&](int fd) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const ssize_t got = ::read(in.Get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) return true;
      if (!WriteAllTo(fd, buffer.data(), static_cast<size_t>(got))) return false;
    }
  });
}

bool RenameReplacing(const std::wstring& path, const std::wstring& newPath, std::uint32_t& errorCode) {
  // No temporary file: rename replaces newPath in one step, on one file system only.
  if (::rename(WideToSystemBytes(path).c_str(), WideToSystemBytes(newPath).c_str()) == 0) return true;
  errorCode = static_cast<std::uint32_t>(errno);
  return false;
}

std::FILE* OpenFileForAppend(const std::wstring& path) {
  // "ab" creates a missing file and makes every write land at the end; nullptr on failure.
  return std::fopen(WideToSystemBytes(path).c_str(), "ab");
}

// Always false here: the probe of open handles exists only in the Windows build.
bool IsFileHeldByProgram(const std::wstring&) { return false; }

bool RemoveFile(const std::wstring& path) {
  // A missing file counts as removed; errno is read only after unlink failed.
  return ::unlink(WideToSystemBytes(path).c_str()) == 0 || errno == ENOENT;
}

}  // namespace fw
