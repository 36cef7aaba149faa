// Opening archives and writing single entries through descriptors.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>

#include "archive/zip_handles_posix.h"
#include "archive/zip_reader.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/text.h"

namespace fw {

// Uses pread, which reads at the given offset without moving a shared file position, so readers
// sharing one ArchiveFile do not disturb each other. It retries when a signal interrupts it,
// returns 0 at end of file, and returns -1 with errno in systemCode on failure.
std::int64_t zipdetail::ReadArchiveAt(const ArchiveFile& file, char* buffer, std::size_t length,
                                      std::uint64_t offset, int& systemCode) {
  for (;;) {
    const ssize_t got = ::pread(file.fd.Get(), buffer, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) systemCode = errno;
    return got;
  }
}

bool OpenZipReader(const std::wstring& zipPath, ZipReader& reader, std::wstring& error) {
  // Releases any archive already open, so on failure the reader ends up closed rather than still
  // holding the previous archive.
  reader.Close();
  auto file = std::make_shared<zipdetail::ArchiveFile>(
      zipdetail::ArchiveFile{UniqueFd(::open(WideToSystemBytes(zipPath).c_str(), O_RDONLY | O_CLOEXEC))});
  struct stat info {};
  // Stays ZIP_ER_OPEN when the file cannot be opened or measured, so the message then carries
  // libzip's open-failure text.
  int code = ZIP_ER_OPEN;
  if (file->fd.IsValid() && ::fstat(file->fd.Get(), &info) == 0) {
    code = zipdetail::OpenArchiveOnFile(std::move(file), static_cast<std::uint64_t>(info.st_size), reader);
  }
  // Success is judged by whether an archive was attached, not by the returned code.
  if (reader.archive) {
    return true;
  }
  error = DescribeZipOpenFailure(zipPath, ZipErrorCodeText(code));
  return false;
}

// Reads at most head.size() bytes, so got can be shorter for a small file. It returns false only
// when the file cannot be opened; a read error stops the loop but still returns true with the
// bytes read so far.
bool zipdetail::ReadFileHead(const std::wstring& path, std::span<unsigned char> head, std::size_t& got) {
  const UniqueFd file(::open(WideToSystemBytes(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsValid()) return false;
  got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(file.Get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace fw
