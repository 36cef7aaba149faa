#include <windows.h>

#include "common/digest_source.h"
#include "common/long_path_win.h"

namespace fw {
namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

// The writer keeps writing, cutting or replacing the file meanwhile, so
// every kind of sharing is allowed.
DigestSource DigestSource::Open(const std::wstring& path, DigestFileIdentity& identity, std::uint64_t& size) {
  DigestSource source;
  const HANDLE file = CreateFileW(
      LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return source;
  source.handle_ = reinterpret_cast<std::intptr_t>(file);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) {
    const DWORD code = GetLastError();
    source.Reset();
    SetLastError(code);
    return source;
  }
  // A link is opened as itself, never followed, and read no more than a device.
  if (GetFileType(file) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    source.Reset();
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return source;
  }
  identity = {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return source;
}

// Others may read or delete the file meanwhile, but not write to it.
DigestSource DigestSource::OpenWhole(const std::wstring& path) {
  DigestSource source;
  const HANDLE file = CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file != INVALID_HANDLE_VALUE) source.handle_ = reinterpret_cast<std::intptr_t>(file);
  return source;
}

void DigestSource::Reset() {
  if (handle_ == kClosed) return;
  CloseHandle(AsHandle(handle_));
  handle_ = kClosed;
}

std::int64_t DigestSource::ReadAt(char* buffer, std::size_t length, std::uint64_t offset) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(AsHandle(handle_), buffer, static_cast<DWORD>(length), &got, &at)) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return got;
}

}  // namespace fw
