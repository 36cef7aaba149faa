/*
 * Reads "name = value" text line by line. The byte-order mark is dropped and the whole text is
 * checked as UTF-8 first. Each line is then cut at LF, loses a trailing CR and is trimmed, after
 * which it is either skipped or split at its first "=" into a SettingLine.
 */
#include "common/setting_lines.h"

#include "common/text.h"

namespace fw {

bool SplitSettingLines(std::string_view text, std::vector<SettingLine>& lines, int& errorLine,
                       std::wstring& error) {
  lines.clear();
  errorLine = 0;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!IsValidUtf8(text)) {
    error = L"the file is not UTF-8 text";
    return false;
  }
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    // Line numbers count every line, skipped ones too, so errorLine matches the file; the last
    // line needs no LF.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::wstring line = Trim(Utf8ToWide(raw));
    if (line.empty() || line.front() == L'#') continue;
    const auto fail = [&](std::wstring why) {
      errorLine = number;
      error = std::move(why);
      return false;
    };
    for (const wchar_t c : line) {
      // A tab between name and value is blank; any other control character
      // would hide what the line says in a log or a terminal.
      if ((c < 0x20 && c != L'\t') || c == 0x7F) return fail(L"the line holds a control character");
    }
    // Only the first "=" splits, so "a = b=c" gives name "a" and value "b=c".
    const std::size_t equals = line.find(L'=');
    if (equals == std::wstring::npos) return fail(L"expected \"name = value\": " + line);
    SettingLine setting;
    setting.number = number;
    setting.name = Trim(std::wstring_view(line).substr(0, equals));
    setting.value = Trim(std::wstring_view(line).substr(equals + 1));
    if (setting.name.empty()) return fail(L"no name before \"=\": " + line);
    if (setting.value.empty()) return fail(setting.name + L" has no value");
    lines.push_back(std::move(setting));
  }
  return true;
}

}  // namespace fw
