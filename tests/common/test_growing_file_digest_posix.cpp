// The digest reads only the regular file at the name itself: what a link
// points to is never read, and a FIFO is never waited on.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/growing_file_digest.h"
#include "common/text.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"

namespace fw {
namespace {

TEST(GrowingFileDigest, LinksAndSpecialFilesAreNeitherReadNorWaitedOn) {
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "real.bin", "abc");
  std::filesystem::create_symlink(dir / "real.bin", dir / "link.bin");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const std::string name : {"link.bin", "fifo"}) {
    SCOPED_TRACE(name);
    const std::wstring path = Utf8ToWide(dir / name);
    const fwtest::Watchdog watchdog("hashing " + name, std::chrono::seconds(60));
    GrowingFileDigest md5(L"MD5", 16);
    md5.Follow(path, 0);
    std::wstring error;
    EXPECT_EQ(md5.Finish(path, &error), L"");
    EXPECT_EQ(error.rfind(L"Failed to open file: " + path + L" - ", 0), 0u) << WideToUtf8(error);
  }
}

}  // namespace
}  // namespace fw
