/*
 * Turns the UTF-8 body of a folder listing into entries. The first line must read exactly
 * "FileList". Each later line is trimmed and kept only when IsListableName accepts it.
 */
#include "repo/file_list_body.h"

#include <string_view>

#include "common/text.h"

namespace fw::repo_detail {
namespace {

bool IsListableName(std::wstring_view name) {
  // Any ".." is refused, so no listed name can step up out of its folder when it is joined to a
  // path.
  if (name.size() >= 2 && name.find(L"..") != std::wstring_view::npos) return false;
  for (const wchar_t c : name) {
    const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                    c == L'.' || c == L'_' || c == L'-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool ParseFileListBody(const std::string& body, std::vector<FileListEntry>& names) {
  const std::wstring text = Utf8ToWide(body);
  std::size_t start = 0;
  bool first = true;
  // Uses <= so a last line without a trailing LF is still read. An empty body yields one empty
  // line, which fails the header test.
  while (start <= text.size()) {
    auto end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = Trim(std::wstring_view(text).substr(start, end - start));
    start = end + 1;
    if (first) {
      // The header is compared after trimming, so "FileList\r" from CRLF bodies still passes.
      if (line != L"FileList") return false;
      first = false;
    } else if (!line.empty() && IsListableName(line)) {
      names.push_back(FileListEntry{line});
    }
  }
  return true;
}

}  // namespace fw::repo_detail
