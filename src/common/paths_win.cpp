#include "common/paths.h"

#include <windows.h>

#include <shlwapi.h>

#include <vector>

#include "common/fs_path.h"
#include "common/long_path_win.h"
#include "common/text.h"

namespace fw {

const wchar_t kPathSeparator = L'\\';
const wchar_t* const kExecutableSuffix = L".exe";

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

std::wstring JoinPath(std::wstring_view folder, std::wstring_view name) {
  std::wstring joined(folder);
  if (!folder.empty() && !IsSeparator(folder.back())) joined += L'\\';
  joined += name;
  return joined;
}

std::wstring WithNativeSeparators(std::wstring_view relative) {
  std::wstring text(relative);
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
  return text;
}

std::wstring NormalizePath(std::wstring_view path) {
  std::wstring text = Trim(path);
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
  // A drive root ("C:\") keeps its separator; "C:" alone becomes that root.
  while (text.size() > 3 && text.back() == L'\\') text.pop_back();
  if (text.size() == 2 && text[1] == L':') text += L'\\';
  return text;
}

std::wstring GetParentFolder(std::wstring_view path) {
  const std::wstring text = NormalizePath(path);
  const auto slash = text.rfind(L'\\');
  if (slash == std::wstring::npos) return {};
  if (slash == 2 && text[1] == L':') return text.substr(0, 3);
  return text.substr(0, slash);
}

std::wstring GetFileNamePart(std::wstring_view path) {
  const auto slash = path.find_last_of(L"\\/");
  if (slash == std::wstring_view::npos) return std::wstring(path);
  return std::wstring(path.substr(slash + 1));
}

bool IsAbsolutePath(std::wstring_view path) {
  const std::wstring text(path);
  return !text.empty() && !PathIsRelativeW(text.c_str());
}

std::wstring LongPath(const std::wstring& path) {
  // Below this a folder's path works in its plain form (MAX_PATH less room
  // for an 8.3 file name).
  constexpr std::size_t kPlainLimit = MAX_PATH - 12;
  if (path.size() < kPlainLimit || path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0 ||
      !IsAbsolutePath(path)) {
    return path;
  }
  std::vector<wchar_t> buffer(path.size() + 16);
  for (;;) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return path;
    if (length < buffer.size()) break;
    buffer.assign(length + 1, L'\0');
  }
  const std::wstring full(buffer.data());
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  return path;
}

// NTFS and the other file systems Windows writes hold 255 UTF-16 units a name.
bool NameFitsFileSystem(std::wstring_view name) { return name.size() <= 255; }

// The longest path the wide file calls take in their long form.
bool PathFitsFileSystem(std::wstring_view path) { return path.size() < 32767; }

}  // namespace fw

namespace fw {

std::filesystem::path ToFsPath(const std::wstring& path) { return std::filesystem::path(path); }

std::wstring FromFsPath(const std::filesystem::path& path) { return path.wstring(); }

std::wstring FromFsPathGeneric(const std::filesystem::path& path) { return path.generic_wstring(); }

}  // namespace fw
