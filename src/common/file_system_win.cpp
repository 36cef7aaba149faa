/*
 * Answers the same file-system questions on Windows through file attributes, Find listings and
 * shell known folders. Every path passes through LongPath before a system call, so long names
 * reach the API whole. The reparse-point attribute is what marks a link or junction: such entries
 * are left out of listings, size queries and tree emptying. The home and base folders come from
 * the shell first, then the environment, then a fixed fallback.
 */
#include "common/file_system.h"

#include <windows.h>

#include <shlobj.h>

#include <cstdlib>
#include <vector>

#include "common/folder_handle.h"
#include "common/handles_win.h"
#include "common/known_folder_win.h"
#include "common/long_path_win.h"
#include "common/paths.h"
#include "common/text.h"

namespace fw {
namespace {

// An empty path gives INVALID_FILE_ATTRIBUTES, so every existence check is false for it.
DWORD Attributes(const std::wstring& path) {
  if (path.empty()) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(LongPath(path).c_str());
}

bool IsDotEntry(const wchar_t* name) { return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0; }

}  // namespace

bool PathExists(const std::wstring& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool FileExists(const std::wstring& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::wstring& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolderEmpty(const std::wstring& folder) {
  WIN32_FIND_DATAW entry{};
  const UniqueFindHandle listing(FindFirstFileW(LongPath(JoinPath(folder, L"*")).c_str(), &entry));
  // An unlistable folder counts as empty.
  if (!listing.IsValid()) return true;
  // FindFirstFileW already filled entry with the first name, so it is checked before FindNextFileW
  // runs.
  do {
    if (!IsDotEntry(entry.cFileName)) return false;
  } while (FindNextFileW(listing.Get(), &entry));
  return true;
}

bool CreateFolderTree(const std::wstring& path) {
  const std::wstring target = NormalizePath(path);
  if (target.empty() || !IsAbsolutePath(target)) return false;
  // An existing folder ends the recursion, so only the missing tail of the path is created.
  if (FolderExists(target)) return true;
  // Parent first, one level at a time: the shell's helper for this stops at
  // MAX_PATH.
  const std::wstring parent = GetParentFolder(target);
  // The check stops the recursion at the root, whose parent is itself or empty.
  if (parent != target && !parent.empty() && !CreateFolderTree(parent)) return false;
  // If CreateDirectoryW fails but the folder exists, for example because another thread made it
  // first, the call still succeeds. A file holding the name makes it fail.
  return CreateDirectoryW(LongPath(target).c_str(), nullptr) || FolderExists(target);
}

bool DeleteFolderTree(const std::wstring& folder) {
  const DWORD attributes = Attributes(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  // A folder that is itself a junction or link loses only the link.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) EmptyOpenFolder(FolderHandle::Open(folder));
  // On a junction or link, RemoveDirectoryW removes only the link, so the target's contents stay.
  return RemoveDirectoryW(LongPath(folder).c_str()) != 0;
}

bool RemoveEmptyFolder(const std::wstring& folder) {
  if (folder.empty()) return false;
  if (RemoveDirectoryW(LongPath(folder).c_str())) return true;
  const DWORD code = GetLastError();
  // A missing folder or a missing parent both count as gone.
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

std::vector<std::wstring> ListSubfolders(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry{};
  const UniqueFindHandle listing(FindFirstFileW(LongPath(JoinPath(folder, L"*")).c_str(), &entry));
  if (!listing.IsValid()) return names;
  do {
    const DWORD attributes = entry.dwFileAttributes;
    // Junctions and directory links carry both attributes. Skipping the reparse point keeps them
    // out of the list.
    if (IsDotEntry(entry.cFileName) || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      continue;
    }
    names.emplace_back(entry.cFileName);
  } while (FindNextFileW(listing.Get(), &entry));
  return names;
}

std::uint64_t GetFileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path.empty() || !GetFileAttributesExW(LongPath(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::uint64_t GetFileSizeNoFollow(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path.empty() || !GetFileAttributesExW(LongPath(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  // Unlike GetFileSize, an entry marked as a reparse point is not measured and gives 0.
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return 0;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::wstring GetModulePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // When the path is cut, the length equals the buffer size. Only a shorter result is whole.
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    // The buffer doubles, for example from 260 to 520, until the path fits.
    buffer.assign(buffer.size() * 2, L'\0');  // the path was cut
  }
}

// KF_FLAG_DONT_VERIFY returns the folder's path without checking that it exists. The shell's
// buffer is freed with CoTaskMemFree whether or not the call succeeded.
std::wstring KnownFolderPath(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  std::wstring result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path) result = path;
  CoTaskMemFree(path);
  return result;
}

std::wstring GetHomeFolder() {
  std::wstring home = KnownFolderPath(FOLDERID_Profile);
  if (home.empty()) home = GetEnvironmentText("USERPROFILE");
  return home.empty() ? std::wstring(L"C:\\") : NormalizePath(home);
}

// Logs, journals and the download cache are the user's own and stay on this
// machine: the local application data folder, never the roaming profile.
std::wstring GetXdgBaseFolder(const char*, std::wstring_view) {
  std::wstring folder = KnownFolderPath(FOLDERID_LocalAppData);
  if (folder.empty()) folder = GetEnvironmentText("LOCALAPPDATA");
  // An empty or relative result becomes AppData\Local below the home folder.
  if (!IsAbsolutePath(folder)) folder = JoinPath(GetHomeFolder(), L"AppData\\Local");
  return NormalizePath(folder);
}

std::wstring GetEnvironmentText(const char* name) {
  const std::wstring wideName = Utf8ToWide(name);
  for (std::vector<wchar_t> buffer(256);;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wideName.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // An unset variable and one set to empty text both give empty text.
    if (length == 0) return {};
    // When the value fits, the length excludes the terminator, so it is below the buffer size.
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    // For example, a 300-character value first returns 301, which counts the terminator. The
    // second call, with 301 slots, then returns 300.
    buffer.assign(length, L'\0');  // too small: length is the size needed
  }
}

}  // namespace fw
