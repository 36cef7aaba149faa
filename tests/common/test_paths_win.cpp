// Windows path rules: "\" and "/" accepted, "\" written, drive roots kept.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/long_path_win.h"
#include "common/paths.h"
#include "common/text.h"

namespace fw {
namespace {

struct Row {
  const wchar_t* in;
  const wchar_t* out;
};

TEST(PathsWin, JoinPath) {
  // An empty folder yields the name alone, with no leading separator.
  EXPECT_EQ(JoinPath(L"", L"a.zip"), L"a.zip");
  // A trailing separator of either kind is not doubled: the name is appended to "C:\" and "C:/x/"
  // directly, while "C:\x" gains a backslash first.
  EXPECT_EQ(JoinPath(L"C:\\", L"a"), L"C:\\a");
  EXPECT_EQ(JoinPath(L"C:/x/", L"a"), L"C:/x/a");
  EXPECT_EQ(JoinPath(L"C:\\x", L"a"), L"C:\\x\\a");
  EXPECT_EQ(JoinPath(L"C:\\x", L"\\a"), L"C:\\x\\\\a");  // the name is not inspected
}

TEST(PathsWin, NormalizePath) {
  // These rows check that blanks and tabs are trimmed, "/" is rewritten to "\", and trailing
  // separators are dropped, except that a drive root keeps its separator and a bare "C:" even
  // gains one.
  const Row rows[] = {
      {L"", L""},
      {L"  D:/Work/App/ \t", L"D:\\Work\\App"},
      {L"C:", L"C:\\"},
      {L" C:/ ", L"C:\\"},
      {L"C:\\x\\\\\\", L"C:\\x"},
      {L"C:\\", L"C:\\"},
      {L"\\\\server\\share\\", L"\\\\server\\share"},
      {L"ab\\", L"ab\\"},  // three characters or fewer keep the separator
  };
  for (const Row& row : rows) EXPECT_EQ(NormalizePath(row.in), row.out) << row.in;
}

TEST(PathsWin, GetParentFolder) {
  // Parents stop at the drive root, whose parent is itself. A name with no drive or folder before
  // it has an empty parent, even one that starts with "\". "D:/a/b/" shows that the trailing
  // separator is dropped before the last name is removed.
  const Row rows[] = {
      {L"C:\\A\\B", L"C:\\A"}, {L"C:\\A", L"C:\\"}, {L"C:\\", L"C:\\"}, {L"D:/a/b/", L"D:\\a"},
      {L"App", L""},           {L"\\App", L""},     {L"", L""},
  };
  for (const Row& row : rows) EXPECT_EQ(GetParentFolder(row.in), row.out) << row.in;
}

TEST(PathsWin, GetFileNamePartAndAbsolutePaths) {
  EXPECT_EQ(GetFileNamePart(L"C:\\a/b.exe"), L"b.exe");
  EXPECT_EQ(GetFileNamePart(L"b.exe"), L"b.exe");
  EXPECT_EQ(GetFileNamePart(L"C:\\a\\"), L"");
  EXPECT_TRUE(IsAbsolutePath(L"C:\\Quarrix"));
  EXPECT_TRUE(IsAbsolutePath(L"\\\\server\\share"));
  EXPECT_FALSE(IsAbsolutePath(L"Quarrix"));
  EXPECT_FALSE(IsAbsolutePath(L""));
  EXPECT_EQ(kPathSeparator, L'\\');
  EXPECT_STREQ(kExecutableSuffix, L".exe");
}

TEST(PathsWin, LongPath) {
  // 300 characters are enough to make these paths take the long form, while the short rows come
  // back unchanged.
  const std::wstring deep = L"C:\\" + std::wstring(300, L'x');
  const std::wstring share = L"\\\\server\\share\\" + std::wstring(300, L'y');
  // A network path takes the "\\?\UNC\" form with its own leading "\\" removed, and the relative
  // path in the table is returned as it is.
  const std::pair<std::wstring, std::wstring> rows[] = {
      {L"C:\\short\\path", L"C:\\short\\path"},  // short: as it is
      {L"relative\\path", L"relative\\path"},
      {deep, L"\\\\?\\" + deep},
      {deep + L"/a/./b/../c", L"\\\\?\\" + deep + L"\\a\\c"},  // made full first
      {share, L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'y')},
      {L"\\\\?\\" + deep, L"\\\\?\\" + deep},  // already long
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(LongPath(in), out) << WideToUtf8(in);
}

TEST(PathsWin, NamesShownWithBackslashes) {
  // Only separators change, so a name without "/" comes back identical.
  EXPECT_EQ(WithNativeSeparators(L"bin/plugins/a.dll"), L"bin\\plugins\\a.dll");
  EXPECT_EQ(WithNativeSeparators(L"top"), L"top");
}

}  // namespace
}  // namespace fw
