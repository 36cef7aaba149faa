#include <windows.h>

#include <gtest/gtest.h>

#include "common/system_error.h"
#include "common/text.h"

namespace fw {
namespace {

TEST(TextWin, SystemErrorTextHasTheSystemsMessageTrimmedAndTheCode) {
  const std::wstring text = SystemErrorText(ERROR_FILE_NOT_FOUND);
  ASSERT_GT(text.size(), std::wstring(L" (code 2)").size());
  EXPECT_EQ(text.substr(text.size() - 9), L" (code 2)");
  // The message's own CR LF is gone.
  EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos) << text;
  EXPECT_NE(text[0], L' ');
  // A code the system has no message for.
  EXPECT_EQ(SystemErrorText(0x2000ABCDu), L" (code 536914893)");
}

// Wide text is UTF-16 here: a character beyond U+FFFF is a surrogate pair.
TEST(TextWin, Utf16SurrogatePairs) {
  EXPECT_EQ(Utf8ToWide("\xF0\x9F\x99\x82"), std::wstring(L"\xD83D\xDE42"));
  EXPECT_EQ(WideToUtf8(L"\xD83D\xDE42"), "\xF0\x9F\x99\x82");
  // A lone or reversed surrogate is no character.
  EXPECT_EQ(WideToUtf8(L"a\xD800"
                       L"b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(WideToUtf8(L"\xDE42\xD83D"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextWin, LastSystemErrorIsTheThreadsLastError) {
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(LastSystemError(), 5u);
}

}  // namespace
}  // namespace fw
