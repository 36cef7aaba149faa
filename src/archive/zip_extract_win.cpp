// Writing entries on Windows: every folder below the target is checked to be
// a real folder (a junction or link is refused, never entered), each file is
// written and flushed under a temporary name in its folder and moved over the
// old one only once its content has passed the CRC check; a read-only file
// loses its attribute first, and an entry stored read-only gets it. A file the system will not let go of is
// in use.

#include <windows.h>

#include <memory>
#include <vector>

#include "archive/zip_handles_win.h"
#include "common/file_system.h"
#include "common/file_write.h"
#include "common/long_path_win.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/text.h"

namespace fw::zipdetail {
namespace {

FILETIME FromUnixTime(std::int64_t seconds) {
  const auto ticks = static_cast<std::uint64_t>((seconds + 11644473600LL) * 10000000LL);
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

bool MarkReadOnly(HANDLE file) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) return false;
  basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

}  // namespace

// What opening a folder as a file gives.
std::uint32_t IsAFolderCode() { return ERROR_ACCESS_DENIED; }

FolderPtr OpenFolderAt(const std::wstring& path, bool noFollow) {
  UniqueHandle handle(
      CreateFileW(LongPath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle.IsValid() || !GetFileInformationByHandle(handle.Get(), &info)) return nullptr;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_DIRECTORY);
    return nullptr;
  }
  if (noFollow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return nullptr;
  }
  return std::make_shared<const Folder>(Folder{path, std::move(handle)});
}

FolderPtr OpenFolderBelow(const Folder& root, const std::vector<std::string>& components, std::size_t count,
                          bool create, std::size_t* firstCreated) {
  if (firstCreated) *firstCreated = count;
  FolderPtr current = OpenFolderAt(root.path, false);
  for (std::size_t i = 0; i < count && current; ++i) {
    const std::wstring path = JoinPath(current->path, Utf8ToWide(components[i]));
    FolderPtr next = OpenFolderAt(path, true);
    const DWORD code = next ? ERROR_SUCCESS : GetLastError();
    if (!next && create && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)) {
      if (CreateDirectoryW(LongPath(path).c_str(), nullptr)) {
        if (firstCreated && *firstCreated == count) *firstCreated = i;
      } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
        return nullptr;
      }
      next = OpenFolderAt(path, true);
    }
    current = std::move(next);
  }
  return current;
}

// Windows folders have no permission bits to give.
bool SetFolderMode(const Folder& /*root*/, const std::vector<std::string>& /*components*/,
                   unsigned /*mode*/) {
  return true;
}

void RemoveEmptyFolders(const Folder& root, const std::vector<std::string>& components,
                        std::size_t firstCreated, std::size_t count) {
  for (std::size_t depth = count; depth > firstCreated; --depth) {
    const FolderPtr parent = OpenFolderBelow(root, components, depth - 1, false);
    if (!parent) return;
    const std::wstring path = JoinPath(parent->path, Utf8ToWide(components[depth - 1]));
    if (!OpenFolderAt(path, true) || !RemoveDirectoryW(LongPath(path).c_str())) return;
  }
}

FolderPtr OpenTargetFolder(const std::wstring& folder) {
  if (!CreateFolderTree(folder)) return nullptr;
  // The target itself may be reached through a link; nothing below it is.
  return OpenFolderAt(NormalizePath(folder), false);
}

FolderPtr OpenFolderFollowing(const std::wstring& path) { return OpenFolderAt(path, false); }

std::string NativeName(const std::wstring& name) { return WideToUtf8(name); }

struct StagedFile::State {
  std::wstring path;
  UniqueHandle handle;
};

StagedFile::StagedFile() : state_(std::make_unique<State>()) {}
StagedFile::~StagedFile() = default;

bool StagedFile::Create(const Folder& dir, const std::string& name, bool& nameTaken) {
  state_->path = JoinPath(dir.path, Utf8ToWide(name));
  state_->handle = UniqueHandle(CreateFileW(LongPath(state_->path).c_str(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  nameTaken = !state_->handle.IsValid() && GetLastError() == ERROR_FILE_EXISTS;
  return state_->handle.IsValid();
}

bool StagedFile::Write(const char* data, std::size_t length) {
  return WriteAllTo(state_->handle.Get(), data, length);
}

bool StagedFile::Finish(const ZipEntryInfo& entry, unsigned /*mode*/, unsigned /*permittedModeBits*/) {
  // No whole-volume flush is open to a user, so each file reaches the disk
  // before it takes its name.
  const FILETIME modified = FromUnixTime(entry.modifiedTime);
  if (!SetFileTime(state_->handle.Get(), nullptr, nullptr, &modified) ||
      !FlushFileBuffers(state_->handle.Get())) {
    return false;
  }
  // Stored without the owner's write bit: the read-only attribute, which is
  // what a Windows backup records it from.
  if (entry.unixMode && !(*entry.unixMode & 0200) && !MarkReadOnly(state_->handle.Get())) return false;
  state_->handle.Reset();
  return true;
}

void StagedFile::Remove() {
  state_->handle.Reset();
  DeleteFileW(LongPath(state_->path).c_str());
}

ExtractResult PublishStaged(const Folder& dir, const std::string& temporaryName, const std::string& leafName,
                            const std::wstring& displayPath, std::wstring& error, bool& replacedLeft) {
  replacedLeft = false;
  const std::wstring temporaryPath = JoinPath(dir.path, Utf8ToWide(temporaryName));
  const std::wstring target = JoinPath(dir.path, Utf8ToWide(leafName));
  const DWORD attributes = GetFileAttributesW(LongPath(target).c_str());
  const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
  const bool readOnly =
      existed && (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (readOnly)
    SetFileAttributesW(LongPath(target).c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (MoveFileExW(LongPath(temporaryPath).c_str(), LongPath(target).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return ExtractResult::Extracted;
  }
  const DWORD code = GetLastError();
  RemoveFile(temporaryPath);  // a staged file may be read-only
  if (readOnly) SetFileAttributesW(LongPath(target).c_str(), attributes);
  if (existed && !(attributes & FILE_ATTRIBUTE_DIRECTORY) && IsFileHeldByProgram(target)) {
    error = L"File is in use: " + displayPath + L" - " + SystemErrorText(code);
    return ExtractResult::InUse;
  }
  error = L"Failed to extract: " + displayPath + L" - " + SystemErrorText(code);
  return ExtractResult::Failed;
}

void DiscardStaged(const Folder& dir, const std::string& temporaryName) {
  RemoveFile(JoinPath(dir.path, Utf8ToWide(temporaryName)));
}

}  // namespace fw::zipdetail
