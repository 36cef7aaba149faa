/*
 * Gives the same file operations on Windows. Contents are replaced by writing a new temporary file
 * in the target's folder, flushing it and moving it over the target with MoveFileExW, and the
 * temporary file is deleted when any step fails. ReplaceWith runs that sequence with a produce
 * callback that writes into the open handle: WriteFileReplacing supplies bytes and
 * CopyFileReplacing streams from an open source. Every path passes through LongPath before it
 * reaches the API. Reading refuses reparse points and handles that are not disk files, and removal
 * clears a read-only attribute first.
 */
#include "common/file_write.h"

#include <windows.h>

#include <vector>

#include "common/handles_win.h"
#include "common/long_path_win.h"
#include "common/paths.h"
#include "common/temp_name.h"
#include "common/text.h"

namespace fw {
namespace {

// Name clashes tolerated before giving up; a clash on every attempt leaves ERROR_FILE_EXISTS as
// the last error.
constexpr int kNameAttempts = 16;

// Creates a new temporary file beside target, named by Fetchwell's one
// temporary pattern so that a crash's leftover is recognised.
UniqueHandle CreateTemporaryBeside(const std::wstring& target, std::wstring& temporaryPath) {
  const std::wstring folder = GetParentFolder(target);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temporaryPath = JoinPath(folder, MakeTemporaryName());
    // CREATE_NEW fails on an existing name instead of opening it, and share mode 0 keeps other
    // openers out while the file is written.
    UniqueHandle file(CreateFileW(LongPath(temporaryPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    // Any error other than a clash returns the invalid handle at once, leaving its code for
    // GetLastError in the caller.
    if (file.IsValid() || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return UniqueHandle();
}

// Writes what produce() delivers to a temporary file and moves it over
// target; removes the temporary file on any failure.
template <typename Produce>
bool ReplaceWith(const std::wstring& target, std::uint32_t& errorCode, Produce produce) {
  std::wstring temporary;
  UniqueHandle out = CreateTemporaryBeside(target, temporary);
  if (!out.IsValid()) {
    errorCode = GetLastError();
    return false;
  }
  DWORD failure = ERROR_SUCCESS;
  // FlushFileBuffers puts the contents on disk before the move, so the target never names
  // unflushed data.
  if (!produce(out.Get()) || !FlushFileBuffers(out.Get())) {
    failure = GetLastError();
    // produce may fail without a last error; ERROR_WRITE_FAULT keeps failure non-zero.
    if (failure == ERROR_SUCCESS) failure = ERROR_WRITE_FAULT;
  }
  // The handle is closed before the move, because a file held open with share mode 0 cannot be
  // moved or deleted.
  out.Reset();
  if (failure == ERROR_SUCCESS && !MoveFileExW(LongPath(temporary).c_str(), LongPath(target).c_str(),
                                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    failure = GetLastError();
  }
  if (failure == ERROR_SUCCESS) return true;
  // The delete's result is ignored; errorCode keeps the first failure.
  DeleteFileW(LongPath(temporary).c_str());
  errorCode = failure;
  return false;
}

}  // namespace

bool ReadFileBytes(const std::wstring& path, std::string& bytes) {
  bytes.clear();
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so the attribute
  // check below can refuse it. FILE_SHARE_DELETE lets others rename or delete the file while it is
  // read.
  const UniqueHandle in(CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // Pipes, consoles and other devices are not FILE_TYPE_DISK and are refused.
  if (!in.IsValid() || GetFileType(in.Get()) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(in.Get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    // A read failure returns false with the bytes read so far still in bytes.
    if (!ReadFile(in.Get(), buffer, sizeof buffer, &got, nullptr)) return false;
    // Zero bytes read means end of file; an empty file gives true with empty bytes.
    if (got == 0) return true;
    bytes.append(buffer, got);
  }
}

// Windows files have no permission bits; mode is for the POSIX build.
bool WriteFileReplacing(const std::wstring& path, const std::string& bytes, unsigned /*mode*/,
                        std::uint32_t& errorCode) {
  return ReplaceWith(path, errorCode,
                     [&](HANDLE file) { return WriteAllTo(file, bytes.data(), bytes.size()); });
}

bool CopyFileReplacing(const std::wstring& source, const std::wstring& target, std::uint32_t& errorCode) {
  // Without FILE_FLAG_OPEN_REPARSE_POINT the source is read through a link to its target, unlike
  // ReadFileBytes.
  const UniqueHandle in(CreateFileW(LongPath(source).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.IsValid()) {
    errorCode = GetLastError();
    return false;
  }
  return ReplaceWith(target, errorCode, [&](HANDLE out) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
      DWORD got = 0;
      // The 1 MiB buffer size fits a DWORD, so the cast loses nothing.
      if (!ReadFile(in.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
      if (got == 0) return true;
      if (!WriteAllTo(out, buffer.data(), got)) return false;
    }
  });
}

bool RenameReplacing(const std::wstring& path, const std::wstring& newPath, std::uint32_t& errorCode) {
  // A plain move without a temporary file or write-through.
  if (MoveFileExW(LongPath(path).c_str(), LongPath(newPath).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  errorCode = GetLastError();
  return false;
}

std::FILE* OpenFileForAppend(const std::wstring& path) { return _wfopen(LongPath(path).c_str(), L"ab"); }

bool IsFileHeldByProgram(const std::wstring& path) {
  // Opens for writing while letting others read and write; the open still fails with a sharing or
  // lock violation when another holder denies writing.
  const UniqueHandle probe(CreateFileW(LongPath(path).c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                       nullptr));
  // A successful open means no one blocks writing; the probe handle closes at once. A missing file
  // yields another code and so false too.
  if (probe.IsValid()) return false;
  const DWORD code = GetLastError();
  // Only these three codes count as held by a program; any other failure gives false.
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_USER_MAPPED_FILE;
}

bool RemoveFile(const std::wstring& path) {
  const std::wstring longPath = LongPath(path);
  const DWORD attributes = GetFileAttributesW(longPath.c_str());
  // DeleteFileW refuses read-only files, so the attribute is cleared first; it stays cleared if
  // deletion still fails.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(longPath.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (DeleteFileW(longPath.c_str())) return true;
  const DWORD error = GetLastError();
  // A missing file or a missing folder on the way counts as removed.
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace fw
