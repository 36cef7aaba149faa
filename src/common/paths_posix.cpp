/*
 * POSIX versions of the path text helpers. Here "/" is the only separator, so joining, trimming
 * trailing separators, taking the parent or the last component, and the absolute test are all
 * plain searches for that character. The length checks and the conversions to and from
 * std::filesystem::path work on the system byte form from WideToSystemBytes, so they measure and
 * pass the same bytes the kernel sees.
 */
#include "common/paths.h"

#include <climits>

#include "common/fs_path.h"
#include "common/text.h"

namespace fw {

const wchar_t kPathSeparator = L'/';
const wchar_t* const kExecutableSuffix = L"";

std::wstring JoinPath(std::wstring_view folder, std::wstring_view name) {
  std::wstring joined(folder);
  if (!folder.empty() && folder.back() != L'/') joined += L'/';
  joined += name;
  return joined;
}

std::wstring WithNativeSeparators(std::wstring_view relative) { return std::wstring(relative); }

std::wstring NormalizePath(std::wstring_view path) {
  std::wstring text = Trim(path);
  while (text.size() > 1 && text.back() == L'/') text.pop_back();
  return text;
}

std::wstring GetParentFolder(std::wstring_view path) {
  const std::wstring text = NormalizePath(path);
  const auto slash = text.rfind(L'/');
  if (slash == std::wstring::npos) return {};
  // A separator only at the front means a child of the root, so "/etc" gives "/".
  if (slash == 0) return L"/";
  return text.substr(0, slash);
}

std::wstring GetFileNamePart(std::wstring_view path) {
  const auto slash = path.rfind(L'/');
  if (slash == std::wstring_view::npos) return std::wstring(path);
  return std::wstring(path.substr(slash + 1));
}

bool IsAbsolutePath(std::wstring_view path) { return !path.empty() && path.front() == L'/'; }

// NAME_MAX counts bytes, so a name is measured after conversion: a name of 200 "ä" takes 400 bytes
// and fails.
bool NameFitsFileSystem(std::wstring_view name) { return WideToSystemBytes(name).size() <= NAME_MAX; }

// PATH_MAX counts the terminating zero byte.
bool PathFitsFileSystem(std::wstring_view path) { return WideToSystemBytes(path).size() < PATH_MAX; }

}  // namespace fw

namespace fw {

std::filesystem::path ToFsPath(const std::wstring& path) {
  return std::filesystem::path(WideToSystemBytes(path));
}

std::wstring FromFsPath(const std::filesystem::path& path) { return SystemBytesToWide(path.native()); }

std::wstring FromFsPathGeneric(const std::filesystem::path& path) {
  return SystemBytesToWide(path.generic_string());
}

}  // namespace fw
