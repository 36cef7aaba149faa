/*
 * Windows form of ZipOutputFile: it creates the temporary file with CreateFileW under a fresh name
 * beside the final path, writes it with positioned WriteFile calls, and publishes it with
 * FlushFileBuffers and a write-through MoveFileExW; the mode is ignored. Paths are held as UTF-8
 * and converted at each call. temporaryPath_ is cleared only after a successful publish, so Remove
 * and the destructor delete the temporary file in every other case.
 */
#include <windows.h>

#include "archive/zip_output_file.h"
#include "common/long_path_win.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/temp_name.h"
#include "common/text.h"

namespace fw::zipdetail {
namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

bool ZipOutputFile::Create(const std::string& zipPath, const ZipFileMode& /*mode*/,
                           std::uint32_t& errorCode) {
  Remove();
  finalPath_ = zipPath;
  const std::wstring folder = GetParentFolder(Utf8ToWide(zipPath));
  // Up to 16 names; CREATE_NEW fails with ERROR_FILE_EXISTS on a taken name, the only error that
  // leads to another try.
  for (int attempt = 0; attempt < 16 && !IsOpen(); ++attempt) {
    const std::wstring temporary = JoinPath(folder, MakeTemporaryName());
    temporaryPath_ = WideToUtf8(temporary);
    // Share mode 0 keeps any other handle off the file while it is written.
    const HANDLE file = CreateFileW(LongPath(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(file);
    if (!IsOpen() && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (IsOpen()) return true;
  errorCode = LastSystemError();
  temporaryPath_.clear();  // never ours to remove
  return false;
}

bool ZipOutputFile::WriteAt(const char* data, std::size_t length, std::uint64_t offset) const {
  while (length > 0) {
    OVERLAPPED at{};
    // The 64-bit offset is split across two 32-bit fields: 0x100000010 gives OffsetHigh 1 and
    // Offset 0x10.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // WriteFile takes a DWORD count, so one call writes at most 1 GiB.
    const DWORD chunk = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(AsHandle(handle_), data, chunk, &written, &at)) return false;
    // A zero-byte write would loop forever, so it fails as ERROR_WRITE_FAULT.
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    length -= written;
    offset += written;
  }
  return true;
}

// Windows has no call for starting the writeback of a range; the flush in
// Publish writes everything.
void ZipOutputFile::StartWriteback(std::uint64_t, std::uint64_t) const {}

bool ZipOutputFile::Publish(std::uint32_t& errorCode) {
  bool ok = FlushFileBuffers(AsHandle(handle_)) != 0;
  if (!ok) errorCode = LastSystemError();
  Close();
  const std::wstring finalPath = Utf8ToWide(finalPath_);
  // The move reaches the disk before it returns; a read-only zip at the name is replaced too.
  if (ok) {
    // Only the read-only bit is cleared and other attributes are kept; a missing final file skips
    // this step.
    const DWORD attributes = GetFileAttributesW(LongPath(finalPath).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      SetFileAttributesW(LongPath(finalPath).c_str(),
                         attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    if (!MoveFileExW(LongPath(Utf8ToWide(temporaryPath_)).c_str(), LongPath(finalPath).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      ok = false;
      errorCode = LastSystemError();
    }
  }
  // errorCode holds the flush's or the move's error; Remove deletes the temporary file left in
  // place.
  if (!ok) {
    Remove();
    return false;
  }
  temporaryPath_.clear();
  errorCode = 0;
  return true;
}

void ZipOutputFile::Close() {
  if (!IsOpen()) return;
  CloseHandle(AsHandle(handle_));
  handle_ = kClosed;
}

void ZipOutputFile::Remove() {
  Close();
  if (!temporaryPath_.empty()) DeleteFileW(LongPath(Utf8ToWide(temporaryPath_)).c_str());
  temporaryPath_.clear();
}

}  // namespace fw::zipdetail
