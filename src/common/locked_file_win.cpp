#include "common/locked_file.h"

#include <windows.h>

#include "common/handles_win.h"
#include "common/long_path_win.h"

namespace fw {

bool LockedWriteFile::Open(const std::wstring& path, bool append, std::uint32_t& errorCode, bool* notAFile) {
  Close();
  if (notAFile) *notAFile = false;
  // No sharing for writers: a second writer of the file is refused, readers
  // are not. A link at the name is opened as itself, never followed, and
  // then refused below like any other entry that is not a plain file.
  UniqueHandle file(CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
  if (!file.IsValid()) {
    errorCode = GetLastError();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.Get(), &info)) {
    errorCode = GetLastError();
    return false;
  }
  if (GetFileType(file.Get()) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    if (notAFile) *notAFile = true;
    errorCode = ERROR_CANT_ACCESS_FILE;
    return false;
  }
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(file.Get(), &size) != 0;
  if (ok && append) {
    ok = SetFilePointerEx(file.Get(), LARGE_INTEGER{}, nullptr, FILE_END) != 0;
  } else if (ok && size.QuadPart != 0) {
    ok = SetEndOfFile(file.Get()) != 0;  // the pointer is at 0 after opening
  }
  if (!ok) {
    errorCode = GetLastError();
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file.Release());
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
