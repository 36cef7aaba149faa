#include <gtest/gtest.h>

#include "common/paths.h"

namespace fw {
namespace {

TEST(Paths, JoinPath) {
  // An empty folder gives the name alone.
  EXPECT_EQ(JoinPath(L"", L"a.zip"), L"a.zip");
  // A separator is added only where the folder does not already end in one.
  EXPECT_EQ(JoinPath(L"/", L"a"), L"/a");
  EXPECT_EQ(JoinPath(L"/x/", L"a"), L"/x/a");
  EXPECT_EQ(JoinPath(L"/x", L"a"), L"/x/a");
  EXPECT_EQ(JoinPath(L"/x", L"/a"), L"/x//a");  // the name is not inspected
}

TEST(Paths, NormalizePath) {
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } rows[] = {
      {L"", L""},
      {L"  /work/app/ \t", L"/work/app"},
      {L"/", L"/"},
      {L" / ", L"/"},
      {L"/x///", L"/x"},
      {L"a\\b\\", L"a\\b\\"},
      {L"rel/dir/", L"rel/dir"},
  };
  for (const auto& row : rows) EXPECT_EQ(NormalizePath(row.in), row.out) << row.in;
}

TEST(Paths, GetParentFolder) {
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } rows[] = {
      {L"/a/b", L"/a"}, {L"/a", L"/"}, {L"/", L"/"}, {L"/a/b/", L"/a"}, {L"App", L""}, {L"", L""},
  };
  for (const auto& row : rows) EXPECT_EQ(GetParentFolder(row.in), row.out) << row.in;
}

TEST(Paths, GetFileNamePart) {
  EXPECT_EQ(GetFileNamePart(L"/a/b.bin"), L"b.bin");
  EXPECT_EQ(GetFileNamePart(L"b.bin"), L"b.bin");
  EXPECT_EQ(GetFileNamePart(L"/a/"), L"");
  EXPECT_EQ(GetFileNamePart(L"/a/x\\y"), L"x\\y");  // "\" is an ordinary character here
}

}  // namespace
}  // namespace fw
