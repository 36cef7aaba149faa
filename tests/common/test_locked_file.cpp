/*
 * Checks LockedWriteFile with real files. Open either appends or empties the file. A second writer
 * is refused without emptying anything until the first one closes, and a failed open reports a
 * nonzero system code.
 */
#include <gtest/gtest.h>

#include "common/locked_file.h"
#include "common/text.h"
#include "support/temp_dir.h"

namespace fw {
namespace {

TEST(LockedWriteFile, AppendsOrEmptiesAndRefusesASecondWriter) {
  fwtest::TempDir dir;
  const std::string path = dir / "package.zip";
  fwtest::WriteFile(path, "old");
  std::uint32_t code = 0;

  LockedWriteFile first;
  // Appending keeps the existing "old".
  ASSERT_TRUE(first.Open(Utf8ToWide(path), /*append=*/true, code)) << code;
  ASSERT_TRUE(first.WriteAll("+1", 2, code)) << code;

  // A second writer is refused and empties nothing.
  LockedWriteFile second;
  code = 0;
  // The refused open with append set to false must not empty the file, as the content check after
  // Close shows.
  EXPECT_FALSE(second.Open(Utf8ToWide(path), /*append=*/false, code));
  EXPECT_NE(code, 0u);
  EXPECT_FALSE(second.IsOpen());
  first.Close();
  EXPECT_EQ(fwtest::ReadFile(path), "old+1");

  // Once the first writer is closed, the open succeeds and empties the file.
  ASSERT_TRUE(second.Open(Utf8ToWide(path), /*append=*/false, code)) << code;
  ASSERT_TRUE(second.WriteAll("new", 3, code)) << code;
  second.Close();
  EXPECT_EQ(fwtest::ReadFile(path), "new");

  LockedWriteFile missing;
  code = 0;
  // The missing folders are not created, and a nonzero code is reported.
  EXPECT_FALSE(missing.Open(Utf8ToWide(dir / "no/such/folder/file"), false, code));
  EXPECT_NE(code, 0u);
}

}  // namespace
}  // namespace fw
