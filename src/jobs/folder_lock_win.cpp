// The folder lock on Windows: LockFileEx on a byte of the lock file far past
// its text, so that a waiting run can still read who holds it. On release
// the file is marked for deletion while still held and then closed.

#include <windows.h>

#include "common/file_system.h"
#include "common/handles_win.h"
#include "common/long_path_win.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/text.h"
#include "jobs/folder_lock.h"

namespace fw {
namespace {

// The locked byte: beyond any holder text, so reading the text never meets the lock.
constexpr DWORD kLockOffsetHigh = 1;

HANDLE ToHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

std::string ReadHolderText(HANDLE file) {
  std::string text(256, '\0');
  OVERLAPPED at{};
  DWORD got = 0;
  if (!ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, &at)) got = 0;
  text.resize(got);
  return text;
}

// The locks folder is used as itself: a link or junction at its name is
// refused, never followed.
bool IsLink(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(LongPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A link at a lock's name was opened as itself: it is nobody's lock.
bool IsPlainFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

void MarkForDeletion(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

bool IsDeletePending(HANDLE file) {
  FILE_STANDARD_INFO info{};
  return GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) && info.DeletePending;
}

}  // namespace

FolderLock::Result FolderLock::Acquire(const std::wstring& lockPath, LockHolder& holder,
                                       std::wstring& error) {
  Release();
  const std::wstring locksFolder = GetParentFolder(lockPath);
  CreateFolderTree(locksFolder);
  // A holder marks the file for deletion on its way out: until it has closed
  // it, the name refuses to open (access denied) or opens a file that is
  // going. Either way the next attempt finds the name free.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (IsLink(locksFolder)) {
      error = L"Cannot create the lock file: " + lockPath +
              L" - its folder is a symbolic link, which is never followed";
      return Result::Failed;
    }
    UniqueHandle file(CreateFileW(LongPath(lockPath).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
    if (!file.IsValid()) {
      const DWORD code = GetLastError();
      // Another run removed the empty locks folder on its way out.
      if (code == ERROR_PATH_NOT_FOUND && attempt + 1 < 8 && CreateFolderTree(locksFolder)) continue;
      if (code == ERROR_ACCESS_DENIED && attempt + 1 < 8) {
        Sleep(10);
        continue;
      }
      error = L"Cannot create the lock file: " + lockPath + L" - " + SystemErrorText(code);
      return Result::Failed;
    }
    if (!IsPlainFile(file.Get())) {
      // Removed itself (opened as the link, so its target is never touched); the next attempt makes the file.
      MarkForDeletion(file.Get());
      continue;
    }
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      const DWORD code = GetLastError();
      holder = ParseLockHolder(ReadHolderText(file.Get()));
      if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return Result::Busy;
      error = L"Cannot lock " + lockPath + L" - " + SystemErrorText(code);
      return Result::Failed;
    }
    if (IsDeletePending(file.Get())) continue;
    const std::string text = LockHolderText();
    // The file pointer stands at its start: what an earlier holder wrote goes.
    if (SetEndOfFile(file.Get())) WriteAllTo(file.Get(), text.data(), text.size());
    handle_ = reinterpret_cast<std::intptr_t>(file.Get());
    static_cast<void>(file.Release());
    path_ = lockPath;
    return Result::Acquired;
  }
  error = L"Cannot lock " + lockPath;
  return Result::Failed;
}

void FolderLock::Release() {
  if (handle_ == -1) return;
  // Marked while still held, so nobody can lock a file that is on its way out.
  MarkForDeletion(ToHandle(handle_));
  CloseHandle(ToHandle(handle_));
  handle_ = -1;
}

}  // namespace fw
