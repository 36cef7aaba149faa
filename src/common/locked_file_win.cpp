#include "common/locked_file.h"

#include <windows.h>

#include "common/handles_win.h"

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
  if (WriteAllTo(reinterpret_cast<HANDLE>(handle_), data, size)) return true;
  errorCode = GetLastError();
  return false;
}

void LockedWriteFile::Close() {
  if (handle_ == kClosed) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kClosed;
}

}  // namespace fw
