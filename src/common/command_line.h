#pragma once
// One argument text made of several arguments, by the Windows command-line
// rules: blanks and tabs separate, double quotes group, and backslashes are
// literal except directly before a double quote (2n backslashes + quote give n
// backslashes and toggle quoting; 2n+1 give n backslashes and a literal quote).

#include <string>
#include <string_view>
#include <vector>

namespace fw {

// The argument as it must appear in such a text; SplitArguments gives it back exactly.
std::wstring QuoteArgument(std::wstring_view argument);
// The arguments an argument text stands for (the exact inverse of joining
// QuoteArgument results with blanks).
std::vector<std::wstring> SplitArguments(std::wstring_view text);

}  // namespace fw
