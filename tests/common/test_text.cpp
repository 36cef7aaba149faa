#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "common/system_error.h"
#include "common/text.h"

namespace fw {
namespace {

TEST(Text, TrimRemovesOnlyBlankTabCrLf) {
  EXPECT_EQ(Trim(L"\t a b\r\n"), L"a b");
  EXPECT_EQ(Trim(L"   "), L"");
  EXPECT_EQ(Trim(L""), L"");
  EXPECT_EQ(Trim(L"\u00A0x\u00A0"), L"\u00A0x\u00A0");  // a no-break space stays
}

TEST(Text, LetterCaseFolding) {
  EXPECT_EQ(ToLower(L"V12_ Quarrix-Z"), L"v12_ quarrix-z");
  EXPECT_TRUE(EqualsIgnoringCase(L"HTTPS://Host/", L"https://host/"));
  EXPECT_FALSE(EqualsIgnoringCase(L"Quarrix", L"Quarrix2"));
  EXPECT_FALSE(EqualsIgnoringCase(L"Q2", L"Q3"));
}

// The ASCII rule folds A-Z only, whatever the locale; CR LF becomes LF, a CR alone stays.
TEST(Text, AsciiFoldingAndUnixLineEnds) {
  EXPECT_EQ(ToLowerAscii(L"Content-RANGE \u00C4\u0130z"), L"content-range \u00C4\u0130z");
  EXPECT_EQ(ToLowerAscii(std::string_view("Bytes \xC3\x84@[")), "bytes \xC3\x84@[");
  EXPECT_EQ(WithUnixLineEnds(L"a\r\nb\rc\r\r\n\n"), L"a\nb\rc\r\n\n");
}

TEST(Text, Utf8RoundTripAndReplacement) {
  EXPECT_EQ(Utf8ToWide(""), L"");
  EXPECT_EQ(Utf8ToWide("Gr\xC3\xBC\xC3\x9F \xF0\x9F\x99\x82"), L"Gr\u00FC\u00DF \U0001F642");
  EXPECT_EQ(WideToUtf8(L"Gr\u00FC\u00DF \U0001F642"), "Gr\xC3\xBC\xC3\x9F \xF0\x9F\x99\x82");
  // Stray continuation byte, truncated sequence, overlong form, surrogate.
  EXPECT_EQ(Utf8ToWide("a\x80"
                       "b"),
            L"a\uFFFDb");
  EXPECT_EQ(Utf8ToWide("a\xE2\x82"), L"a\uFFFD");
  EXPECT_EQ(Utf8ToWide("\xC0\xAF"), L"\uFFFD");
  EXPECT_EQ(Utf8ToWide("\xED\xA0\x80"), L"\uFFFD");
}

// Names are bytes on Linux: whatever a folder is called, it must come back as
// exactly those bytes, and show as valid UTF-8 wherever it is displayed.
TEST(Text, SystemBytesRoundTripTable) {
  if (sizeof(wchar_t) == 2) GTEST_SKIP() << "Windows names are wide already";
  const struct {
    std::string bytes;
    std::wstring wide;
    const char* shown;  // ShowRawBytes, in UTF-8
  } rows[] = {
      {"Quarrix", L"Quarrix", "Quarrix"},
      {"Gr\xC3\xBC\xC3\x9F \xF0\x9F\x99\x82", L"Gr\u00FC\u00DF \U0001F642",
       "Gr\xC3\xBC\xC3\x9F \xF0\x9F\x99\x82"},
      {"Quarrix\xFF", L"Quarrix\xDCFF", "Quarrix\\xFF"},
      {"a\x80"
       "b",
       L"a\xDC80"
       L"b",
       "a\\x80b"},
      {"caf\xE9", L"caf\xDCE9", "caf\\xE9"},                                      // Latin-1
      {"a\xE2\x82", L"a\xDCE2\xDC82", "a\\xE2\\x82"},                             // cut-off sequence
      {"\xC0\xAF", L"\xDCC0\xDCAF", "\\xC0\\xAF"},                                // overlong "/"
      {"\xED\xA0\x80", L"\xDCED\xDCA0\xDC80", "\\xED\\xA0\\x80"},                 // encoded surrogate
      {"\xF4\x90\x80\x80", L"\xDCF4\xDC90\xDC80\xDC80", "\\xF4\\x90\\x80\\x80"},  // above U+10FFFF
      {"\xEF\xBF\xBD", L"\uFFFD", "\xEF\xBF\xBD"},  // a real U+FFFD is a character
  };
  for (const auto& row : rows) {
    const std::wstring wide = SystemBytesToWide(row.bytes);
    EXPECT_EQ(wide, row.wide) << row.shown;
    EXPECT_EQ(WideToSystemBytes(wide), row.bytes) << row.shown;
    EXPECT_EQ(HoldsRawBytes(wide), row.bytes != WideToUtf8(Utf8ToWide(row.bytes))) << row.shown;
    EXPECT_EQ(WideToUtf8(ShowRawBytes(wide)), row.shown);
    EXPECT_TRUE(IsValidUtf8(WideToUtf8(wide))) << row.shown;
  }
  // The log's escaping shows kept bytes the same way as control characters.
  EXPECT_EQ(EscapeControlCharacters(SystemBytesToWide("Q\xFF\n")), L"Q\\xFF\\x0A");
}

TEST(Text, FormatTextTakesWideStringsAndAnyIntegerWidth) {
  const std::wstring name = L"Quarrix";
  EXPECT_EQ(FormatText(L"[%d/%d] %s", 2, 7, name), L"[2/7] Quarrix");
  EXPECT_EQ(FormatText(L"%llu bytes, code %lu", std::uint64_t{1} << 40, 5u), L"1099511627776 bytes, code 5");
  EXPECT_EQ(FormatText(L"%.1fs", 2.25), L"2.2s");
  EXPECT_EQ(FormatText(L"%02x", 10), L"0a");
  EXPECT_EQ(FormatText(L"%d"), L"");  // a value missing gives empty text, never a crash
}

TEST(Text, FormatSizeTable) {
  const struct {
    std::uint64_t bytes;
    const wchar_t* text;
  } rows[] = {
      {0, L"0 B"},
      {1023, L"1023 B"},
      {1024, L"1 KB"},
      {1000000, L"977 KB"},
      {1048575, L"1024 KB"},
      {1048576, L"1.0 MB"},
      {1073741823, L"1024.0 MB"},
      {1073741824, L"1.00 GB"},
      {1073741824ull * 11 / 2, L"5.50 GB"},
  };
  for (const auto& row : rows) EXPECT_EQ(FormatSize(row.bytes), row.text) << row.bytes;
}

TEST(Text, FormatSpeedTable) {
  EXPECT_EQ(FormatSpeed(0, 0), L"0 B/s");
  EXPECT_EQ(FormatSpeed(1000, 0), L"977 KB/s");
  EXPECT_EQ(FormatSpeed(1048576, 2), L"512 KB/s");
  EXPECT_EQ(FormatSpeed(1500, 1.5), L"1000 B/s");
  EXPECT_EQ(FormatSpeed(1000, -1), L"977 KB/s");
}

TEST(Text, TimestampsHaveTheirFixedShapes) {
  const std::wstring local = FormatLocalTimestamp();
  ASSERT_EQ(local.size(), 19u);
  EXPECT_EQ(local[4], L'-');
  EXPECT_EQ(local[10], L' ');
  EXPECT_EQ(local[13], L':');
  const std::wstring compact = FormatCompactTimestamp();
  ASSERT_EQ(compact.size(), 12u);
  EXPECT_EQ(compact.find_first_not_of(L"0123456789"), std::wstring::npos);
  // Both read the same clock: the compact one is the long one without separators.
  const std::wstring expected = local.substr(2, 2) + local.substr(5, 2) + local.substr(8, 2) +
                                local.substr(11, 2) + local.substr(14, 2) + local.substr(17, 2);
  if (FormatLocalTimestamp() == local) {
    EXPECT_EQ(compact, expected);
  }
}

TEST(Text, SystemErrorTextHasMessageAndCode) {
  EXPECT_EQ(SystemErrorText(ENOENT), L"No such file or directory (code 2)");
  EXPECT_EQ(SystemErrorText(99999), L" (code 99999)");
}

}  // namespace
}  // namespace fw
