// A folder listing's body as a hostile server may send it, and every name it
// yields read the way the repository reads it: as a package (build name) and
// as a version folder.

#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"
#include "fuzz_check.h"
#include "repo/build_name.h"
#include "repo/file_list_body.h"
#include "repo/version_folder.h"
#include "repo/zip_name.h"

namespace {

bool IsListableChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'.' ||
         c == L'_' || c == L'-';
}

void CheckVersionFolder(const std::wstring& name) {
  const auto folder = fw::repo_detail::ParseVersionFolder(name);
  if (!folder) return;
  FUZZ_CHECK(folder->name == name);
  FUZZ_CHECK(folder->number >= 0 && folder->number <= 999);
  FUZZ_CHECK(name[0] == L'V' || name[0] == L'v');
  FUZZ_CHECK(folder->trailingUnderscore == (name.back() == L'_'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  std::vector<fw::FileListEntry> names;
  const bool parsed = fw::repo_detail::ParseFileListBody(body, names);

  const std::wstring text = fw::Utf8ToWide(body);
  const std::wstring firstLine = fw::Trim(std::wstring_view(text).substr(0, text.find(L'\n')));
  FUZZ_CHECK(parsed == (firstLine == L"FileList"));
  if (!parsed) FUZZ_CHECK(names.empty());

  for (const auto& entry : names) {
    const std::wstring& name = entry.name;
    FUZZ_CHECK(!name.empty());
    for (const wchar_t c : name) FUZZ_CHECK(IsListableChar(c));
    // A listed name is used as a path component: it must never climb.
    FUZZ_CHECK(name.find(L"..") == std::wstring::npos);
    FUZZ_CHECK(name.find(L'/') == std::wstring::npos);
    if (fw::repo_detail::IsZipName(name)) {
      const fw::BuildInfo build = fw::ParseBuildName(L"Quarrix/app/V5/main", name);
      FUZZ_CHECK(build.fileName == name);
      FUZZ_CHECK(build.path == L"Quarrix/app/V5/main/" + name);
    }
    CheckVersionFolder(name);
  }
  return 0;
}
