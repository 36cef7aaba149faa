#pragma once
// Files of "name = value" lines with "#" comment lines: the administrator's
// settings file and the record of what a folder holds share this form, so
// that one reader checks both the same way.

#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct SettingLine {
  int number = 0;      // 1-based line number in the file
  std::wstring name;   // as written, trimmed (callers compare it as they see fit)
  std::wstring value;  // trimmed; may hold further "=" and "#"
};

// Splits UTF-8 text (a leading byte-order mark, CR LF and LF line ends are
// accepted) into its setting lines; blank lines and lines whose first
// non-blank character is "#" are skipped. False on the first line that is
// not of the form: invalid UTF-8 in the text, a control character, no "=",
// an empty name or an empty value; errorLine then holds its number (0 for
// the text as a whole) and error says what is wrong.
bool SplitSettingLines(std::string_view text, std::vector<SettingLine>& lines, int& errorLine,
                       std::wstring& error);

}  // namespace fw
