#include "common/file_system.h"

#include <windows.h>

#include <shlobj.h>

#include <cstdlib>
#include <vector>

#include "common/handles_win.h"
#include "common/paths.h"
#include "common/text.h"

namespace fw {
namespace {

DWORD Attributes(const std::wstring& path) {
  if (path.empty()) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(path.c_str());
}

bool IsDotEntry(const wchar_t* name) { return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0; }

// Removes everything inside the folder; entries that resist are passed over.
void EmptyFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW entry{};
  const UniqueFindHandle listing(FindFirstFileW(JoinPath(folder, L"*").c_str(), &entry));
  if (!listing.IsValid()) return;
  do {
    if (IsDotEntry(entry.cFileName)) continue;
    const std::wstring full = JoinPath(folder, entry.cFileName);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A junction or folder link is removed itself; its target is never entered.
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) EmptyFolder(full);
      RemoveDirectoryW(full.c_str());
    } else {
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesW(full.c_str(),
                           entry.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
      }
      DeleteFileW(full.c_str());
    }
  } while (FindNextFileW(listing.Get(), &entry));
}

std::wstring KnownFolder(int csidl) {
  wchar_t buffer[MAX_PATH + 1] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
  return buffer;
}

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
  const UniqueFindHandle listing(FindFirstFileW(JoinPath(folder, L"*").c_str(), &entry));
  if (!listing.IsValid()) return true;
  do {
    if (!IsDotEntry(entry.cFileName)) return false;
  } while (FindNextFileW(listing.Get(), &entry));
  return true;
}

bool CreateFolderTree(const std::wstring& path) {
  const std::wstring target = NormalizePath(path);
  if (target.empty()) return false;
  const int code = SHCreateDirectoryExW(nullptr, target.c_str(), nullptr);
  // "Exists" is also the answer when a file stands at the path.
  return code == ERROR_SUCCESS ||
         ((code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) && FolderExists(target));
}

bool DeleteFolderTree(const std::wstring& folder) {
  const DWORD attributes = Attributes(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  // A folder that is itself a junction or link loses only the link.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) EmptyFolder(folder);
  return RemoveDirectoryW(folder.c_str()) != 0;
}

bool RemoveEmptyFolder(const std::wstring& folder) {
  if (folder.empty()) return false;
  if (RemoveDirectoryW(folder.c_str())) return true;
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

std::vector<std::wstring> ListSubfolders(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry{};
  const UniqueFindHandle listing(FindFirstFileW(JoinPath(folder, L"*").c_str(), &entry));
  if (!listing.IsValid()) return names;
  do {
    const DWORD attributes = entry.dwFileAttributes;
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
  if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::uint64_t GetFileSizeNoFollow(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return 0;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::wstring GetModulePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.assign(buffer.size() * 2, L'\0');  // the path was cut
  }
}

std::wstring GetHomeFolder() {
  std::wstring home = KnownFolder(CSIDL_PROFILE);
  if (home.empty()) {
    if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile && *profile) home = profile;
  }
  return home.empty() ? std::wstring(L"C:\\") : NormalizePath(home);
}

std::wstring GetXdgBaseFolder(const char* variable, std::wstring_view homeRelative) {
  if (const wchar_t* value = _wgetenv(Utf8ToWide(variable).c_str()); value && IsAbsolutePath(value)) {
    return NormalizePath(value);
  }
  return JoinPath(GetHomeFolder(), NormalizePath(homeRelative));
}

}  // namespace fw
