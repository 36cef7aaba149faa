// Windows path rules: "\" and "/" accepted, "\" written, drive roots kept.
#include <gtest/gtest.h>

#include "common/paths.h"

namespace fw {
namespace {

struct Row {
  const wchar_t* in;
  const wchar_t* out;
};

TEST(PathsWin, JoinPath) {
  EXPECT_EQ(JoinPath(L"", L"a.zip"), L"a.zip");
  EXPECT_EQ(JoinPath(L"C:\\", L"a"), L"C:\\a");
  EXPECT_EQ(JoinPath(L"C:/x/", L"a"), L"C:/x/a");
  EXPECT_EQ(JoinPath(L"C:\\x", L"a"), L"C:\\x\\a");
  EXPECT_EQ(JoinPath(L"C:\\x", L"\\a"), L"C:\\x\\\\a");  // the name is not inspected
}

TEST(PathsWin, NormalizePath) {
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

}  // namespace
}  // namespace fw
