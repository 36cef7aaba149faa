/*
 * Creates a zip's output file under a fresh temporary name beside its final path, writes it at
 * offsets with pwrite, and publishes it with fsync, close, rename and a sync of the folder. Remove
 * unlinks whatever temporary path is still recorded, so only a successful Publish, which clears
 * that path, leaves a file behind.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "archive/zip_output_file.h"
#include "common/system_error.h"
#include "common/temp_name.h"
#include "common/unique_fd_posix.h"

namespace fw::zipdetail {
namespace {

// Folder for the temporary file and the final sync: "a/b.zip" gives "a", "/b.zip" gives "/", and
// "b.zip" gives ".".
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool ZipOutputFile::Create(const std::string& zipPath, const ZipFileMode& mode, std::uint32_t& errorCode) {
  Remove();
  finalPath_ = zipPath;
  const std::string folder = FolderOf(zipPath);
  // Only read and write bits are kept, so 0755 becomes 0644.
  unsigned bits = mode.bits & 0666;
  // Up to 16 attempts; EEXIST moves on to a new name, and any other open failure ends the loop.
  for (int attempt = 0; attempt < 16 && !IsOpen(); ++attempt) {
    temporaryPath_ = (folder == "/" ? "/" : folder + "/") + MakeTemporaryNameUtf8();
    handle_ = ::open(temporaryPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits);
    if (!IsOpen() && errno != EEXIST) break;
    // Nothing is written yet: a file in a group its bits were not meant for
    // is made again, readable by no group.
    struct stat info {};
    // With bits 0640 and groupId 100, a file that comes out in group 50, or any file when no
    // groupId is given, is removed, and the next attempt uses 0600 under a new name.
    if (IsOpen() && (bits & 0070) != 0 &&
        (::fstat(static_cast<int>(handle_), &info) != 0 || !mode.groupId || info.st_gid != *mode.groupId)) {
      Remove();
      bits &= ~0070u;
    }
  }
  if (IsOpen()) return true;
  errorCode = LastSystemError();
  temporaryPath_.clear();  // never ours to remove
  return false;
}

bool ZipOutputFile::WriteAt(const char* data, std::size_t length, std::uint64_t offset) const {
  const int fd = static_cast<int>(handle_);
  while (length > 0) {
    const ssize_t written = ::pwrite(fd, data, length, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of zero bytes would loop forever, so it fails as ENOSPC.
      if (written == 0) errno = ENOSPC;
      return false;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

// The result is ignored; Publish's fsync still covers every byte.
void ZipOutputFile::StartWriteback(std::uint64_t from, std::uint64_t to) const {
  ::sync_file_range(static_cast<int>(handle_), static_cast<off_t>(from), static_cast<off_t>(to - from),
                    SYNC_FILE_RANGE_WRITE);
}

bool ZipOutputFile::Publish(std::uint32_t& errorCode) {
  bool ok = ::fsync(static_cast<int>(handle_)) == 0;
  if (ok) {
    ok = ::close(static_cast<int>(handle_)) == 0;
    handle_ = kClosed;
  }
  if (ok) ok = ::rename(temporaryPath_.c_str(), finalPath_.c_str()) == 0;
  // errorCode takes errno of the failed call before Remove unlinks the temporary file.
  if (!ok) {
    errorCode = LastSystemError();
    Remove();
    return false;
  }
  temporaryPath_.clear();
  errorCode = 0;
  // The rename that publishes the zip reaches the disk with the folder.
  const UniqueFd folder(::open(FolderOf(finalPath_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.IsValid()) ::fsync(folder.Get());
  return true;
}

void ZipOutputFile::Close() {
  if (!IsOpen()) return;
  ::close(static_cast<int>(handle_));
  handle_ = kClosed;
}

void ZipOutputFile::Remove() {
  Close();
  if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
  temporaryPath_.clear();
}

}  // namespace fw::zipdetail
