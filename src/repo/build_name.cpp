#include "repo/build_name.h"

#include <optional>
#include <string_view>

namespace fw {
namespace {

// The groups of "^(.*?)[-_]?(\d{8})(?:[-_](\d{6}))?(?:[-_](.*))?$" (ECMAScript).
// Matched by hand: std::regex recurses once per character and overflows the
// stack on the long names a broken or hostile server may list.
struct BuildNameParts {
  std::wstring_view name;
  std::wstring_view date;
  std::optional<std::wstring_view> time;
  std::optional<std::wstring_view> suffix;
};

bool IsSeparator(wchar_t c) { return c == L'-' || c == L'_'; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
// What "." does not match in ECMAScript.
bool IsLineTerminator(wchar_t c) { return c == L'\n' || c == L'\r' || c == 0x2028 || c == 0x2029; }

bool DigitsAt(std::wstring_view text, std::size_t pos, std::size_t count) {
  if (pos > text.size() || text.size() - pos < count) return false;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!IsDigit(text[i])) return false;
  }
  return true;
}

// Tries the alternatives in the order the pattern's backtracking does: the
// shortest name first, then the time taken before it is left out, and a
// suffix taken before it is. (A separator before the date and a bare date
// exclude each other, so their order does not matter.)
std::optional<BuildNameParts> MatchBuildName(std::wstring_view stem) {
  std::size_t lastTerminatorEnd = 0;  // the suffix must lie wholly behind it
  for (std::size_t i = 0; i < stem.size(); ++i) {
    if (IsLineTerminator(stem[i])) lastTerminatorEnd = i + 1;
  }
  for (std::size_t nameEnd = 0; nameEnd < stem.size(); ++nameEnd) {
    if (nameEnd > 0 && IsLineTerminator(stem[nameEnd - 1])) break;
    const std::size_t dateStart = nameEnd + (IsSeparator(stem[nameEnd]) ? 1 : 0);
    if (!DigitsAt(stem, dateStart, 8)) continue;
    const std::size_t dateEnd = dateStart + 8;
    for (const bool withTime : {true, false}) {
      if (withTime &&
          !(dateEnd < stem.size() && IsSeparator(stem[dateEnd]) && DigitsAt(stem, dateEnd + 1, 6)))
        continue;
      const std::size_t timeEnd = withTime ? dateEnd + 7 : dateEnd;
      BuildNameParts parts{stem.substr(0, nameEnd), stem.substr(dateStart, 8), std::nullopt, std::nullopt};
      if (withTime) parts.time = stem.substr(dateEnd + 1, 6);
      if (timeEnd < stem.size() && IsSeparator(stem[timeEnd]) && timeEnd + 1 >= lastTerminatorEnd) {
        parts.suffix = stem.substr(timeEnd + 1);
        return parts;
      }
      if (timeEnd == stem.size()) return parts;
    }
  }
  return std::nullopt;
}

}  // namespace

BuildInfo ParseBuildName(const std::wstring& folderPath, const std::wstring& fileName) {
  BuildInfo build;
  build.path = folderPath + L"/" + fileName;
  build.fileName = fileName;
  const auto dot = fileName.rfind(L'.');
  const std::wstring stem = dot == std::wstring::npos ? fileName : fileName.substr(0, dot);

  const auto parts = MatchBuildName(stem);
  if (!parts) {
    build.name = stem;
    return build;
  }
  build.name = parts->name;
  while (!build.name.empty() && (build.name.back() == L'-' || build.name.back() == L'_'))
    build.name.pop_back();

  const std::wstring_view date = parts->date;
  build.dateLabel = std::wstring(date.substr(0, 4)) + L"-" + std::wstring(date.substr(4, 2)) + L"-" +
                    std::wstring(date.substr(6, 2));
  if (parts->time) {
    const std::wstring_view time = *parts->time;
    build.dateLabel += L" " + std::wstring(time.substr(0, 2)) + L":" + std::wstring(time.substr(2, 2)) +
                       L":" + std::wstring(time.substr(4, 2));
  }
  if (parts->suffix) build.suffix = *parts->suffix;
  for (auto& c : build.suffix) {
    if (c == L'_') c = L' ';
  }
  return build;
}

}  // namespace fw
