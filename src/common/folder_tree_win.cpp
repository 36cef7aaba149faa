// Installation folders on Windows: junctions and symbolic links (reparse
// points) below the given folder are never entered; a link is removed or
// passed over as an entry of its own. Read-only files are made writable
// before they are removed.

#include <windows.h>

#include <vector>

#include "common/file_system.h"
#include "common/folder_handle.h"
#include "common/folder_tree.h"
#include "common/handles_win.h"
#include "common/long_path_win.h"
#include "common/paths.h"
#include "common/temp_name.h"

namespace fw {
namespace {

struct Entry {
  std::wstring name;
  DWORD attributes = 0;
  std::uint64_t size = 0;
};

bool IsFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

std::vector<Entry> ListEntries(const std::wstring& folder) {
  std::vector<Entry> entries;
  if (folder.empty()) return entries;
  WIN32_FIND_DATAW found{};
  const UniqueFindHandle listing(FindFirstFileW(LongPath(JoinPath(folder, L"*")).c_str(), &found));
  if (!listing.IsValid()) return entries;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back({found.cFileName, found.dwFileAttributes,
                       (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow});
  } while (FindNextFileW(listing.Get(), &found));
  return entries;
}

// What stands at the path itself, a link not followed (FindFirstFileW
// describes the entry in its folder); false when nothing does.
bool EntryAt(const std::wstring& path, Entry& entry) {
  if (path.empty() || path.find_first_of(L"*?") != std::wstring::npos) return false;
  WIN32_FIND_DATAW found{};
  const UniqueFindHandle listing(FindFirstFileW(LongPath(path).c_str(), &found));
  if (!listing.IsValid()) return false;
  entry = {found.cFileName, found.dwFileAttributes,
           (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow};
  return true;
}

// Removes a file or a file link, clearing the read-only attribute first.
bool RemovePlainFile(const std::wstring& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(LongPath(path).c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (DeleteFileW(LongPath(path).c_str())) return true;
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Splits at "\" or "/" and drops empty and "." components.
std::vector<std::wstring> Components(const std::wstring& relative) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = relative.size();
    std::wstring part = relative.substr(start, end - start);
    if (!part.empty() && part != L".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

// The folder holding the last component, each folder on the way checked to
// be a real folder, not a link; empty when one is not.
std::wstring ParentBelow(const std::wstring& root, const std::vector<std::wstring>& parts) {
  std::wstring current = NormalizePath(root);
  if (!FolderExists(current)) return {};
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    current = JoinPath(current, parts[i]);
    Entry entry;
    if (!EntryAt(current, entry) || !IsFolder(entry.attributes) || IsLink(entry.attributes)) return {};
  }
  return current;
}

// Makes sure a real folder stands at path: a missing one is made, a link or
// junction there is removed (never entered) and a folder made in its place,
// a plain file is refused.
bool MakeRealFolderAt(const std::wstring& path, std::uint32_t& errorCode) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    Entry entry;
    if (!EntryAt(path, entry)) {
      if (!CreateDirectoryW(LongPath(path).c_str(), nullptr)) {
        const DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS) {
          errorCode = code;
          return false;
        }
      }
      continue;
    }
    if (IsFolder(entry.attributes) && !IsLink(entry.attributes)) return true;
    if (!IsLink(entry.attributes)) {
      errorCode = ERROR_DIRECTORY;
      return false;
    }
    const BOOL removed = IsFolder(entry.attributes) ? RemoveDirectoryW(LongPath(path).c_str())
                                                    : DeleteFileW(LongPath(path).c_str());
    if (!removed) {
      errorCode = GetLastError();
      return false;
    }
  }
  errorCode = ERROR_CANT_ACCESS_FILE;
  return false;
}

// Opens a file or folder for its information only (links not followed).
UniqueHandle OpenForQuery(const std::wstring& path, DWORD flags = 0) {
  return UniqueHandle(CreateFileW(LongPath(path).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
}

std::wstring FinalPathOf(const std::wstring& path) {
  const UniqueHandle handle = OpenForQuery(path);
  if (!handle.IsValid()) return {};
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    if (length == 0) return {};
    if (length < buffer.size()) {
      std::wstring result(buffer.data(), length);
      // "\\?\C:\..." for a drive, "\\?\UNC\server\share\..." for a share.
      if (result.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + result.substr(8);
      if (result.rfind(L"\\\\?\\", 0) == 0) return result.substr(4);
      return result;
    }
    buffer.assign(length + 1, L'\0');
  }
}

}  // namespace

// A folder below the given one is reached by path; the listing tells links
// apart, so none is entered.
struct FolderHandle::State {
  std::wstring path;
};

FolderHandle::FolderHandle() : state_(std::make_unique<State>()) {}
FolderHandle::~FolderHandle() = default;
FolderHandle::FolderHandle(FolderHandle&&) noexcept = default;
FolderHandle& FolderHandle::operator=(FolderHandle&&) noexcept = default;

FolderHandle FolderHandle::Open(const std::wstring& path) {
  FolderHandle handle;
  handle.state_->path = path;
  return handle;
}

// A folder that is a junction or link itself is not opened.
FolderHandle FolderHandle::OpenNoFollow(const std::wstring& path) {
  Entry entry;
  if (!EntryAt(path, entry) || !IsFolder(entry.attributes) || IsLink(entry.attributes)) return {};
  return Open(path);
}

bool FolderHandle::IsValid() const { return state_ && !state_->path.empty(); }

std::vector<ListedEntry> FolderHandle::List() const {
  std::vector<ListedEntry> entries;
  for (Entry& entry : ListEntries(state_->path)) {
    const ListedKind kind = IsLink(entry.attributes)     ? ListedKind::Other
                            : IsFolder(entry.attributes) ? ListedKind::Folder
                                                         : ListedKind::File;
    entries.push_back({std::move(entry.name), kind, entry.size});
  }
  return entries;
}

std::vector<std::wstring> FolderHandle::Names() const {
  std::vector<std::wstring> names;
  for (Entry& entry : ListEntries(state_->path)) names.push_back(std::move(entry.name));
  return names;
}

FolderHandle FolderHandle::OpenChild(const ListedEntry& entry) const {
  return Open(JoinPath(state_->path, entry.name));
}

// Windows folders carry no permissions that keep their owner out.
void FolderHandle::MakeEmptiable(const ListedEntry& /*entry*/) const {}

bool FolderHandle::RemoveEntry(const ListedEntry& entry) const {
  const std::wstring path = JoinPath(state_->path, entry.name);
  const DWORD attributes = GetFileAttributesW(LongPath(path).c_str());
  // A junction or folder link is removed itself; its target is never entered.
  if (attributes != INVALID_FILE_ATTRIBUTES && IsFolder(attributes)) {
    return RemoveDirectoryW(LongPath(path).c_str()) != 0;
  }
  return RemovePlainFile(path, attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes);
}

bool GetFileStamp(const std::wstring& path, std::uint64_t& size, std::int64_t& modifiedTime) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path.empty() || !GetFileAttributesExW(LongPath(path).c_str(), GetFileExInfoStandard, &data) ||
      IsFolder(data.dwFileAttributes)) {
    return false;
  }
  size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  const std::uint64_t ticks =
      (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
  // 100 ns ticks since 1601 to seconds since 1970.
  modifiedTime = static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL;
  return true;
}

bool GetInstalledFileFacts(const std::wstring& path, InstalledFileFacts& facts) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path.empty() || !GetFileAttributesExW(LongPath(path).c_str(), GetFileExInfoStandard, &data) ||
      IsFolder(data.dwFileAttributes) || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  facts.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  const std::uint64_t ticks =
      (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
  facts.modifiedTime = static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL;
  facts.hasModeBits = false;
  return true;
}

EntryKind QueryEntryBelow(const std::wstring& root, const std::wstring& relative, std::uint64_t* size) {
  if (size) *size = 0;
  const std::vector<std::wstring> parts = Components(relative);
  if (parts.empty()) return FolderExists(root) ? EntryKind::Folder : EntryKind::Missing;
  std::wstring current = NormalizePath(root);
  if (!FolderExists(current)) return EntryKind::Missing;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    current = JoinPath(current, parts[i]);
    Entry entry;
    if (!EntryAt(current, entry)) return EntryKind::Missing;
    const DWORD attributes = entry.attributes;
    if (IsLink(attributes)) return EntryKind::Other;
    const bool last = i + 1 == parts.size();
    if (!last && !IsFolder(attributes)) return EntryKind::Other;
    if (!last) continue;
    if (IsFolder(attributes)) return EntryKind::Folder;
    if (size) *size = entry.size;
  }
  return EntryKind::File;
}

bool CreateFolderBelow(const std::wstring& root, const std::wstring& relative, std::uint32_t& errorCode) {
  std::wstring current = NormalizePath(root);
  if (!FolderExists(current)) {
    errorCode = ERROR_PATH_NOT_FOUND;
    return false;
  }
  for (const std::wstring& part : Components(relative)) {
    current = JoinPath(current, part);
    if (!MakeRealFolderAt(current, errorCode)) return false;
  }
  // Marked as just used; the folder itself is opened, never a link's target.
  const UniqueHandle folder(CreateFileW(LongPath(current).c_str(), FILE_WRITE_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (folder.IsValid()) {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    SetFileTime(folder.Get(), nullptr, nullptr, &now);
  }
  return true;
}

bool RemoveFileBelow(const std::wstring& root, const std::wstring& relative) {
  const std::vector<std::wstring> parts = Components(relative);
  if (parts.empty()) return false;
  const std::wstring parent = ParentBelow(root, parts);
  if (parent.empty()) {
    // A missing folder on the way means the file is missing too.
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  }
  const std::wstring path = JoinPath(parent, parts.back());
  Entry entry;
  if (!EntryAt(path, entry)) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_NO_MORE_FILES;
  }
  const DWORD attributes = entry.attributes;
  // A link to a folder is removed as a folder entry; a real folder is no file.
  if (IsFolder(attributes)) return IsLink(attributes) && RemoveDirectoryW(LongPath(path).c_str());
  return RemovePlainFile(path, attributes);
}

bool RemoveEmptyFolderBelow(const std::wstring& root, const std::wstring& relative) {
  const std::vector<std::wstring> parts = Components(relative);
  if (parts.empty()) return false;
  const std::wstring parent = ParentBelow(root, parts);
  if (parent.empty()) return false;
  const std::wstring path = JoinPath(parent, parts.back());
  Entry entry;
  if (!EntryAt(path, entry) || !IsFolder(entry.attributes) || IsLink(entry.attributes)) return false;
  return RemoveDirectoryW(LongPath(path).c_str()) != 0;
}

std::wstring NearestExistingPath(const std::wstring& path) {
  std::wstring current = NormalizePath(path);
  while (!current.empty() && !PathExists(current)) {
    const std::wstring parent = GetParentFolder(current);
    if (parent == current) return {};
    current = parent;
  }
  return current;
}

bool GetFileSystemId(const std::wstring& path, std::uint64_t& id) {
  const std::wstring existing = NearestExistingPath(path);
  if (existing.empty()) return false;
  const UniqueHandle handle = OpenForQuery(existing);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle.IsValid() || !GetFileInformationByHandle(handle.Get(), &info)) return false;
  id = info.dwVolumeSerialNumber;
  return true;
}

bool CanCreateFileIn(const std::wstring& folder, std::uint32_t& errorCode) {
  const std::wstring probe = JoinPath(NormalizePath(folder), MakeTemporaryName());
  const UniqueHandle file(CreateFileW(LongPath(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!file.IsValid()) {
    errorCode = GetLastError();
    return false;
  }
  return true;
}

bool GetFreeSpace(const std::wstring& path, std::uint64_t& bytes) {
  const std::wstring existing = NearestExistingPath(path);
  ULARGE_INTEGER available{};
  if (existing.empty() || !GetDiskFreeSpaceExW(LongPath(existing).c_str(), &available, nullptr, nullptr))
    return false;
  bytes = available.QuadPart;
  return true;
}

void SyncFileSystemOf(const std::wstring& path) {
  // Flushing a whole volume needs an administrator; every file Fetchwell
  // publishes was flushed before its rename, so a refusal here loses nothing.
  const std::wstring existing = NearestExistingPath(path);
  if (existing.empty()) return;
  // The volume's path is a part of the path: never longer than it.
  const std::wstring query = LongPath(existing);
  std::vector<wchar_t> volume(query.size() + 2);
  if (!GetVolumePathNameW(query.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) return;
  std::wstring device = volume.data();
  if (device.rfind(L"\\\\?\\", 0) == 0) device.erase(0, 4);
  if (device.size() != 3 || device[1] != L':') return;  // a drive letter's root, "C:\"
  const UniqueHandle handle(CreateFileW((L"\\\\.\\" + device.substr(0, 2)).c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                        nullptr));
  if (handle.IsValid()) FlushFileBuffers(handle.Get());
}

std::wstring RealPathOf(const std::wstring& path) {
  const std::wstring full = NormalizePath(path);
  const std::wstring existing = NearestExistingPath(full);
  if (existing.empty()) return full;
  std::wstring result = FinalPathOf(existing);
  if (result.empty()) return full;
  const std::wstring rest = full.substr(existing.size());  // "" or "\missing\parts"
  if (!rest.empty()) result = NormalizePath(result) + rest;
  return NormalizePath(result);
}

}  // namespace fw
