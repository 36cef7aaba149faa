/*
 * Quotes and splits Windows-style command lines under one rule: backslashes are literal except in
 * a run before a double quote. QuoteArgument wraps an argument so that SplitArguments gives it
 * back unchanged.
 */
#include "common/command_line.h"

namespace fw {

std::wstring QuoteArgument(std::wstring_view argument) {
  // An empty argument is still quoted, as "", so that it survives as an argument of its own.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      // Backslashes before a quote are doubled, and one more escapes the quote. So a\"b becomes
      // a\\\"b inside the quotes.
      quoted.append(2 * backslashes + 1, L'\\');
      quoted += L'"';
      backslashes = 0;
    } else {
      quoted.append(backslashes, L'\\');
      quoted += c;
      backslashes = 0;
    }
  }
  quoted.append(2 * backslashes, L'\\');
  quoted += L'"';
  return quoted;
}

std::vector<std::wstring> SplitArguments(std::wstring_view text) {
  std::vector<std::wstring> arguments;
  std::size_t pos = 0;
  const std::size_t size = text.size();
  for (;;) {
    while (pos < size && (text[pos] == L' ' || text[pos] == L'\t')) ++pos;
    if (pos >= size) break;
    std::wstring argument;
    bool inQuotes = false;
    while (pos < size && (inQuotes || (text[pos] != L' ' && text[pos] != L'\t'))) {
      if (text[pos] == L'\\') {
        std::size_t count = 0;
        while (pos < size && text[pos] == L'\\') ++count, ++pos;
        if (pos < size && text[pos] == L'"') {
          // An even run of 2n backslashes before a quote gives n backslashes, and the quote then
          // toggles quoting. An odd run gives n backslashes and a literal quote, so \\\" yields
          // \".
          argument.append(count / 2, L'\\');
          if (count % 2 == 1) {
            argument += L'"';
            ++pos;
          }
        } else {
          argument.append(count, L'\\');
        }
      } else if (text[pos] == L'"') {
        // Quote marks toggle quoting and are dropped, so "a b"c gives the single argument a bc.
        inQuotes = !inQuotes;
        ++pos;
      } else {
        argument += text[pos++];
      }
    }
    // A quoted empty pair "" still yields an empty argument here.
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace fw
