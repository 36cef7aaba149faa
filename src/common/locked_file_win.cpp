#include "common/locked_file.h"

#include <windows.h>

namespace fw {

bool LockedWriteFile::Open(const std::wstring& path, bool append, std::uint32_t& errorCode) {
  Close();
  // No sharing for writers: a second writer of the file is refused, readers are not.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errorCode = GetLastError();
    return false;
  }
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(file, &size) != 0;
  if (ok && append) {
    ok = SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_END) != 0;
  } else if (ok && size.QuadPart != 0) {
    ok = SetEndOfFile(file) != 0;  // the pointer is at 0 after opening
  }
  if (!ok) {
    errorCode = GetLastError();
    CloseHandle(file);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return true;
}

bool LockedWriteFile::WriteAll(const void* data, std::size_t size, std::uint32_t& errorCode) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes, chunk, &written, nullptr) || written == 0) {
      const DWORD code = GetLastError();
      errorCode = code != 0 ? code : ERROR_DISK_FULL;
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}

void LockedWriteFile::Close() {
  if (handle_ == kClosed) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kClosed;
}

}  // namespace fw
