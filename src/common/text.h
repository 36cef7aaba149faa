#pragma once
// Text conversion and the few texts Fetchwell formats itself. Text is wide
// (std::wstring); UTF-8 stands only at the edges. All functions are stateless,
// safe on any thread, and return empty text where something goes wrong.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/printf.h>
#include <fmt/xchar.h>

namespace fw {

// The fields of a line between separator characters ("a\tb\t" gives "a", "b", "").
std::vector<std::string_view> SplitAt(std::string_view line, char separator);

// Invalid UTF-8 sequences become U+FFFD; never fails.
std::wstring Utf8ToWide(std::string_view bytes);
// Characters that are not Unicode scalar values become U+FFFD, so the result
// is always valid UTF-8 (what a log file, JSON or a server may receive).
std::string WideToUtf8(std::wstring_view text);

// Names as the system hands them over and takes them back: file and folder
// names, paths, command-line arguments, environment values. Linux names are
// bytes that need not be valid UTF-8; where wide text is UTF-32 (Linux) each
// byte that is not part of valid UTF-8 becomes the lone code point
// U+DC80..U+DCFF (U+DC00 + the byte), which valid UTF-8 never yields, and
// WideToSystemBytes turns it back into that byte. So a name survives the
// round trip exactly and never turns into another file's name. Where wide
// text is UTF-16 (Windows) these are Utf8ToWide and WideToUtf8.
std::wstring SystemBytesToWide(std::string_view bytes);
std::string WideToSystemBytes(std::wstring_view text);
// True when the text holds such a kept byte, i.e. WideToSystemBytes of it is
// not valid UTF-8 (never on Windows).
bool HoldsRawBytes(std::wstring_view text);
// The text with each such kept byte shown as "\xFF" and nothing else
// changed: what a log file, a terminal or JSON receives of a name.
std::wstring ShowRawBytes(std::wstring_view text);

// Removes leading and trailing blank, tab, CR and LF (only these four).
std::wstring Trim(std::wstring_view text);

// Text from outside (a folder name, a server's answer, a zip entry name)
// made safe to show on one log line: control characters, and the Unicode
// line and paragraph separators, become "\x0A"-style escapes, so such a
// value can neither break a line nor forge one. A byte kept from a name that
// is not valid UTF-8 (see SystemBytesToWide) is shown as "\xFF" alike, so the
// result always converts to valid UTF-8 without losing what it shows.
std::wstring EscapeControlCharacters(std::wstring_view text);

// ASCII letters folded to lower case, every other character as it is,
// whatever the locale: for protocol words, digests and the server's names.
constexpr char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr wchar_t FoldAscii(wchar_t c) {
  return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}
std::string ToLowerAscii(std::string_view text);
std::wstring ToLowerAscii(std::wstring_view text);

// Text with its CR LF line ends (as error texts carry them) turned into LF;
// a CR on its own stays.
std::wstring WithUnixLineEnds(std::wstring_view text);

// Letter case folded character by character (towlower, so beyond ASCII it
// follows the current locale).
std::wstring ToLower(std::wstring_view text);
// Equal after folding the letter case of each character.
bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b);

// printf-style formatting, type-safe: "%s" takes wide text, integer length
// modifiers are accepted and the argument's own type decides. A format that
// does not fit its values gives empty text.
template <typename... Args>
std::wstring FormatText(std::wstring_view format, const Args&... values) {
  try {
    return fmt::sprintf(format, values...);
  } catch (const std::exception&) {
    return {};
  }
}

// "1023 B", "977 KB", "1.0 MB", "5.50 GB" (1 KB = 1024 bytes).
std::wstring FormatSize(std::uint64_t bytes);
// FormatSize of bytes per second, with at least 0.001 s, followed by "/s".
std::wstring FormatSpeed(std::uint64_t bytes, double seconds);
// Local time now as "YYYY-MM-DD hh:mm:ss".
std::wstring FormatLocalTimestamp();
// Local time now as twelve digits "YYMMDDhhmmss".
std::wstring FormatCompactTimestamp();

// wcstoul rules in base 10, for 32 bits: leading blanks, optional sign,
// digits up to the first non-digit; none give 0; overflow gives 4294967295.
std::uint32_t ParseUnsigned32(std::wstring_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view bytes);

}  // namespace fw
