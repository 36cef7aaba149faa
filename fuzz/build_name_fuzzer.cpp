// Package file names as a server may list them. The hand-written matcher must
// give the groups of the documented pattern; a regex engine is the reference
// for names short enough for its recursion.

#include <cstdint>
#include <regex>
#include <string>

#include "common/text.h"
#include "fuzz_check.h"
#include "repo/build_name.h"

namespace {

// The regex engine recurses once per character; longer names are checked by
// the properties alone.
constexpr std::size_t kReferenceMaxLength = 256;

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

void CheckLabel(const std::wstring& label) {
  FUZZ_CHECK(label.empty() || label.size() == 10 || label.size() == 19);
  for (std::size_t i = 0; i < label.size(); ++i) {
    const wchar_t expected = i == 4 || i == 7 ? L'-' : i == 10 ? L' ' : i == 13 || i == 16 ? L':' : 0;
    FUZZ_CHECK(expected ? label[i] == expected : IsDigit(label[i]));
  }
}

void CheckAgainstPattern(const std::wstring& stem, const fw::BuildInfo& build) {
  static const std::wregex pattern(LR"(^(.*?)[-_]?(\d{8})(?:[-_](\d{6}))?(?:[-_](.*))?$)");
  std::wsmatch match;
  if (!std::regex_match(stem, match, pattern)) {
    FUZZ_CHECK(build.name == stem && build.dateLabel.empty() && build.suffix.empty());
    return;
  }
  std::wstring name = match[1].str();
  while (!name.empty() && (name.back() == L'_' || name.back() == L'-')) name.pop_back();
  std::wstring label = match[2].str().insert(6, L"-").insert(4, L"-");
  if (match[3].matched) label += L" " + match[3].str().insert(4, L":").insert(2, L":");
  std::wstring suffix = match[4].str();
  for (auto& c : suffix) c = c == L'_' ? L' ' : c;
  FUZZ_CHECK(build.name == name);
  FUZZ_CHECK(build.dateLabel == label);
  FUZZ_CHECK(build.suffix == suffix);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring fileName = fw::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  const fw::BuildInfo build = fw::ParseBuildName(L"Tovenly/config", fileName);
  FUZZ_CHECK(build.fileName == fileName);
  FUZZ_CHECK(build.path == L"Tovenly/config/" + fileName);
  FUZZ_CHECK(build.size == 0);
  CheckLabel(build.dateLabel);

  const auto dot = fileName.rfind(L'.');
  const std::wstring stem = dot == std::wstring::npos ? fileName : fileName.substr(0, dot);
  if (build.dateLabel.empty()) {
    FUZZ_CHECK(build.name == stem && build.suffix.empty());
  } else {
    FUZZ_CHECK(stem.starts_with(build.name));
    FUZZ_CHECK(build.name.empty() || (build.name.back() != L'_' && build.name.back() != L'-'));
    FUZZ_CHECK(build.suffix.find(L'_') == std::wstring::npos);
  }
  if (stem.size() <= kReferenceMaxLength) CheckAgainstPattern(stem, build);
  return 0;
}
