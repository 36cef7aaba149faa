/*
 * Text conversions and formatting for the rest of the program. DecodeOne decodes UTF-8 and is
 * shared by Utf8ToWide, where invalid units become U+FFFD, and IsValidUtf8. NextCharacter reads
 * wide text back one character at a time, joining UTF-16 surrogate pairs. Where wchar_t has 32
 * bits, SystemBytesToWide and WideToSystemBytes keep each byte of an invalid sequence as a
 * U+DC80–U+DCFF unit, so a file name survives the round trip; on Windows they are the plain UTF-8
 * conversions. The rest handles trimming, escaping, case folding and size, speed, time and number
 * formatting.
 */
#include "common/text.h"

#include <algorithm>
#include <ctime>
#include <cwctype>

namespace fw {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one UTF-8 sequence at bytes[pos] and advances pos past what was
// used; false when those bytes are not valid UTF-8 (an invalid prefix is
// consumed as one unit).
bool DecodeOne(std::string_view bytes, std::size_t& pos, char32_t& value) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  if (lead < 0x80) {
    ++pos;
    value = lead;
    return true;
  }
  int length = 0;
  char32_t minimum = 0;
  // The lead byte fixes the length and its payload bits; minimum is the smallest value that needs
  // that length, so an overlong form such as 0xC0 0x80 for zero fails at the end.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    // A stray continuation byte, or a lead of 0xF8 and above, is one invalid unit.
    ++pos;
    return false;
  }
  std::size_t next = pos + 1;
  for (int i = 1; i < length; ++i, ++next) {
    if (next >= bytes.size() || !IsContinuation(static_cast<unsigned char>(bytes[next]))) {
      // pos stops at the byte that broke the sequence, so that byte is decoded again as the start
      // of the next one: in 0xE2 0x41 the 0x41 still becomes "A".
      pos = next;
      return false;
    }
    value = (value << 6) | (static_cast<unsigned char>(bytes[next]) & 0x3F);
  }
  pos = next;
  return value >= minimum && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
}

bool IsTrimmed(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// Wide text is UTF-16 where wchar_t has 16 bits (Windows): characters beyond
// U+FFFF take a surrogate pair there.
constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

// A byte of a name that is not valid UTF-8 stands as U+DC00 + byte. Only
// where wide text is UTF-32: in UTF-16 such a unit could be a real lone
// surrogate of a Windows name.
constexpr bool kKeepsRawBytes = !kWideIsUtf16;
constexpr char32_t kRawByteBase = 0xDC00;

// Only 0x80 to 0xFF occur, because DecodeOne never consumes a byte below 0x80 as part of a failed
// sequence.
bool IsRawByte(char32_t c) { return kKeepsRawBytes && c >= kRawByteBase + 0x80 && c <= kRawByteBase + 0xFF; }

void AppendWide(std::wstring& text, char32_t c) {
  if (kWideIsUtf16 && c > 0xFFFF) {
    c -= 0x10000;
    // Example: U+1F600 less 0x10000 is 0xF600; its top 10 bits (0x3D) give 0xD83D and its low 10
    // bits (0x200) give 0xDE00.
    text.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
    text.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
  } else {
    text.push_back(static_cast<wchar_t>(c));
  }
}

// The character at text[pos] (a surrogate pair counts as one); advances pos.
char32_t NextCharacter(std::wstring_view text, std::size_t& pos) {
  const auto c = static_cast<char32_t>(text[pos++]);
  // A high surrogate without a following low one is returned alone, and AppendUtf8 then writes
  // U+FFFD for it.
  if (kWideIsUtf16 && c >= 0xD800 && c <= 0xDBFF && pos < text.size()) {
    const auto low = static_cast<char32_t>(text[pos]);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      ++pos;
      return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return c;
}

void AppendUtf8(std::string& bytes, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    bytes.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    bytes.push_back(static_cast<char>(0xC0 | (c >> 6)));
    bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    bytes.push_back(static_cast<char>(0xE0 | (c >> 12)));
    bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    bytes.push_back(static_cast<char>(0xF0 | (c >> 18)));
    bytes.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::wstring Utf8ToWide(std::string_view bytes) {
  std::wstring text;
  // Each wide unit comes from at least one byte (a surrogate pair from four), so the input size is
  // always enough room.
  text.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t c = 0;
    AppendWide(text, DecodeOne(bytes, pos, c) ? c : kReplacement);
  }
  return text;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) AppendUtf8(bytes, NextCharacter(text, pos));
  return bytes;
}

std::wstring SystemBytesToWide(std::string_view bytes) {
  if (!kKeepsRawBytes) return Utf8ToWide(bytes);
  std::wstring text;
  text.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    char32_t c = 0;
    if (DecodeOne(bytes, pos, c)) {
      AppendWide(text, c);
    } else {
      // Every byte the failed sequence consumed is kept as its own unit: 0xFF becomes U+DCFF, and
      // WideToSystemBytes turns it back into 0xFF.
      for (std::size_t i = start; i < pos; ++i) {
        text.push_back(static_cast<wchar_t>(kRawByteBase + static_cast<unsigned char>(bytes[i])));
      }
    }
  }
  return text;
}

std::string WideToSystemBytes(std::wstring_view text) {
  if (!kKeepsRawBytes) return WideToUtf8(text);
  std::string bytes;
  bytes.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = NextCharacter(text, pos);
    // A unit in the raw range goes back to its single byte; any other lone surrogate is written by
    // AppendUtf8 as U+FFFD.
    if (IsRawByte(c)) {
      bytes.push_back(static_cast<char>(c - kRawByteBase));
    } else {
      AppendUtf8(bytes, c);
    }
  }
  return bytes;
}

bool HoldsRawBytes(std::wstring_view text) {
  return std::any_of(text.begin(), text.end(), [](wchar_t c) { return IsRawByte(static_cast<char32_t>(c)); });
}

std::wstring ShowRawBytes(std::wstring_view text) {
  if (!HoldsRawBytes(text)) return std::wstring(text);
  std::wstring shown;
  shown.reserve(text.size() + 8);
  for (const wchar_t c : text) {
    const auto code = static_cast<char32_t>(c);
    shown += IsRawByte(code) ? FormatText(L"\\x%02X", static_cast<unsigned>(code - kRawByteBase))
                             : std::wstring(1, c);
  }
  return shown;
}

std::wstring Trim(std::wstring_view text) {
  std::size_t first = 0;
  while (first < text.size() && IsTrimmed(text[first])) ++first;
  std::size_t last = text.size();
  while (last > first && IsTrimmed(text[last - 1])) --last;
  return std::wstring(text.substr(first, last - first));
}

std::wstring EscapeControlCharacters(std::wstring_view text) {
  std::wstring escaped;
  escaped.reserve(text.size());
  for (const wchar_t c : text) {
    const auto code = static_cast<std::uint32_t>(c);
    const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
    if (control) {
      escaped += FormatText(L"\\x%02X", code);
    } else if (IsRawByte(code)) {
      escaped += FormatText(L"\\x%02X", code - kRawByteBase);
    } else if (code == 0x2028 || code == 0x2029) {
      escaped += FormatText(L"\\u%04X", code);
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::wstring WithUnixLineEnds(std::wstring_view text) {
  std::wstring result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
    result.push_back(text[i]);
  }
  return result;
}

std::string ToLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = FoldAscii(c);
  return lower;
}

std::wstring ToLowerAscii(std::wstring_view text) {
  std::wstring lower(text);
  for (wchar_t& c : lower) c = FoldAscii(c);
  return lower;
}

std::wstring ToLower(std::wstring_view text) {
  std::wstring lower(text);
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
  return lower;
}

bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(static_cast<std::wint_t>(x)) == std::towlower(static_cast<std::wint_t>(y));
         });
}

std::wstring FormatSize(std::uint64_t bytes) {
  constexpr std::uint64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
  const auto value = static_cast<double>(bytes);
  // Examples: 1023 bytes give "1023 B", 1500 give "1 KB", 1572864 give "1.5 MB".
  if (bytes >= kGB) return FormatText(L"%.2f GB", value / static_cast<double>(kGB));
  if (bytes >= kMB) return FormatText(L"%.1f MB", value / static_cast<double>(kMB));
  if (bytes >= kKB) return FormatText(L"%.0f KB", value / static_cast<double>(kKB));
  return FormatText(L"%llu B", bytes);
}

std::wstring FormatSpeed(std::uint64_t bytes, double seconds) {
  // The negated comparison also catches NaN, and any time under a millisecond counts as one, so a
  // zero duration never divides by zero.
  if (!(seconds >= 0.001)) seconds = 0.001;
  const auto perSecond = static_cast<std::uint64_t>(static_cast<double>(bytes) / seconds);
  return FormatSize(perSecond) + L"/s";
}

std::wstring FormatLocalTimestamp() {
  const std::tm t = LocalTimeNow();
  return FormatText(L"%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                    t.tm_min, t.tm_sec);
}

std::wstring FormatCompactTimestamp() {
  const std::tm t = LocalTimeNow();
  // The year modulo 100, then month, day, hour, minute and second, each in two digits: twelve
  // digits with no separators.
  return FormatText(L"%02d%02d%02d%02d%02d%02d", (t.tm_year + 1900) % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                    t.tm_min, t.tm_sec);
}

std::uint32_t ParseUnsigned32(std::wstring_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && std::iswspace(static_cast<wint_t>(text[pos]))) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == L'+' || text[pos] == L'-')) negative = text[pos++] == L'-';
  std::uint64_t value = 0;
  bool overflow = false;
  for (; pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9'; ++pos) {
    value = value * 10 + static_cast<std::uint64_t>(text[pos] - L'0');
    // value is clamped so further digits cannot overflow the 64-bit accumulator; any overflow
    // gives 0xFFFFFFFF, even with a minus sign.
    if (value > 0xFFFFFFFFull) overflow = true, value = 0xFFFFFFFFull;
  }
  if (overflow) return 0xFFFFFFFFu;
  const auto result = static_cast<std::uint32_t>(value);
  // A minus sign wraps modulo 2^32: "-1" gives 4294967295 and "-0" gives 0.
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

bool IsValidUtf8(std::string_view bytes) {
  std::size_t pos = 0;
  char32_t c = 0;
  while (pos < bytes.size()) {
    if (!DecodeOne(bytes, pos, c)) return false;
  }
  return true;
}

// Empty fields are kept: "a,,b" gives "a", "" and "b", and an empty line gives one empty field;
// the views point into line.
std::vector<std::string_view> SplitAt(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto at = line.find(separator);
    fields.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return fields;
    line.remove_prefix(at + 1);
  }
}

}  // namespace fw
