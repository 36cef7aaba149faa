// Opening archives and writing single entries on Windows, through handles.

#include <windows.h>
#include <zip.h>

#include "archive/zip_handles_win.h"
#include "archive/zip_reader.h"
#include "common/file_system.h"
#include "common/long_path_win.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/text.h"

namespace fw {
namespace {

// Others may read the archive meanwhile, or delete it, but not change it.
UniqueHandle OpenArchive(const std::wstring& zipPath) {
  return UniqueHandle(CreateFileW(LongPath(zipPath).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

// A synchronous read given an OVERLAPPED offset reads at that position. Each call supplies its own
// offset, so readers sharing the handle do not depend on its file pointer.
std::int64_t zipdetail::ReadArchiveAt(const ArchiveFile& file, char* buffer, std::size_t length,
                                      std::uint64_t offset, int& systemCode) {
  OVERLAPPED at{};
  // The 64-bit offset is split into two 32-bit halves: 0x100000010 gives Offset 0x10 and
  // OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  // ReadFile takes a 32-bit count, so one call reads at most 1 GiB. For example, a 3 GiB request
  // returns at most 1 GiB, and the caller must ask again for the rest.
  const DWORD chunk = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
  if (ReadFile(file.handle.Get(), buffer, chunk, &got, &at)) return got;
  const DWORD code = GetLastError();
  // A read at or past the end reports ERROR_HANDLE_EOF; returning 0 gives the same end-of-file
  // result as the POSIX version.
  if (code == ERROR_HANDLE_EOF) return 0;
  systemCode = static_cast<int>(code);
  return -1;
}

bool OpenZipReader(const std::wstring& zipPath, ZipReader& reader, std::wstring& error) {
  reader.Close();
  auto file = std::make_shared<zipdetail::ArchiveFile>(zipdetail::ArchiveFile{OpenArchive(zipPath)});
  LARGE_INTEGER size{};
  int code = ZIP_ER_OPEN;
  if (file->handle.IsValid() && GetFileSizeEx(file->handle.Get(), &size)) {
    code = zipdetail::OpenArchiveOnFile(std::move(file), static_cast<std::uint64_t>(size.QuadPart), reader);
  }
  // As on POSIX, an open or size failure keeps ZIP_ER_OPEN for the message.
  if (reader.archive) return true;
  error = DescribeZipOpenFailure(zipPath, ZipErrorCodeText(code));
  return false;
}

bool zipdetail::ReadFileHead(const std::wstring& path, std::span<unsigned char> head, std::size_t& got) {
  // Opens with the same sharing rules as the archive itself.
  const UniqueHandle file = OpenArchive(path);
  if (!file.IsValid()) return false;
  got = 0;
  while (got < head.size()) {
    DWORD n = 0;
    // Stops on an error or a zero-byte read; the result is still true with whatever was read, so a
    // short head means a short or unreadable file.
    if (!ReadFile(file.Get(), head.data() + got, static_cast<DWORD>(head.size() - got), &n, nullptr) ||
        n == 0)
      break;
    got += n;
  }
  return true;
}

}  // namespace fw
