// The log file keeps every line of a run, one old file beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/text.h"
#include "startup/log_file.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

// Two LogFile objects open the same path one after the other. The missing state/Fetchwell folders
// must be created, wide text is written as UTF-8 with CR LF turned into LF, and each opening
// writes its own stamped separator line.
TEST(LogFile, StampsEachStartAndAppendsLines) {
  fwtest::TempDir tmp;
  const std::string path = tmp / "state/Fetchwell/Fetchwell.log";
  {
    fw::LogFile log(fw::Utf8ToWide(path));
    ASSERT_TRUE(log.IsOpen());
    // The arrow must appear as its three UTF-8 bytes, which is checked below.
    log.Append(L"First \u2192 line");
    log.Append(L"Error over\r\ntwo lines");
  }
  {
    fw::LogFile log(fw::Utf8ToWide(path));
    log.Append(L"Second run");
  }
  const std::string text = fwtest::ReadFile(path);
  EXPECT_NE(text.find("First \xE2\x86\x92 line\n"), std::string::npos);
  EXPECT_NE(text.find("Error over\ntwo lines\n"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // One stamped separator per start, the second run after the first.
  const auto first = text.find("===== Fetchwell started ");
  const auto second = text.find("===== Fetchwell started ", first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(text.find("First"), second);
  EXPECT_GT(text.find("Second run"), second);
}

// With a limit of 1000 and 25 lines of 100 bytes, 2500 bytes are written in all. Only one old
// file, ".1", may remain, and it must hold more than 900 bytes, so rotation happens just before a
// line would push the file past the limit.
TEST(LogFile, RotatesOneOldFileBeforeTheLimit) {
  fwtest::TempDir tmp;
  const std::string path = tmp / "Fetchwell.log";
  constexpr std::uint64_t kLimit = 1000;
  fw::LogFile log(fw::Utf8ToWide(path), kLimit);
  const std::wstring line(99, L'x');  // 100 bytes with its line end
  for (int i = 0; i < 25; ++i) log.Append(line);
  EXPECT_LE(std::filesystem::file_size(path), kLimit);
  EXPECT_LE(std::filesystem::file_size(path + ".1"), kLimit);
  EXPECT_GT(std::filesystem::file_size(path + ".1"), kLimit - 100);
  EXPECT_FALSE(std::filesystem::exists(path + ".2"));
  // Nothing lost from the newest lines: the current file ends with a whole line.
  const std::string current = fwtest::ReadFile(path);
  // A size that is a multiple of 100 shows the current file was never cut mid-line.
  EXPECT_EQ(current.size() % 100, 0u);
}

TEST(LogFile, DefaultPathFollowsXdgStateHome) {
  {
    const fwtest::ScopedEnv stateHome("XDG_STATE_HOME", "/state/here");
    EXPECT_EQ(fw::LogFile::DefaultPath(), L"/state/here/Fetchwell/Fetchwell.log");
  }
  // Passing nullptr unsets the variable for this scope, so the fallback under the home directory
  // is used.
  const fwtest::ScopedEnv noStateHome("XDG_STATE_HOME", nullptr);
  const std::wstring fallback = fw::LogFile::DefaultPath();
  EXPECT_TRUE(fallback.ends_with(L"/.local/state/Fetchwell/Fetchwell.log"));
}

TEST(LogFile, UnwritablePlaceIsSilent) {
  fwtest::TempDir tmp;
  // A plain file stands where a folder is needed, so opening fails. Append on the unopened log
  // must then return quietly.
  fwtest::WriteFile(tmp / "blocker", "file");
  fw::LogFile log(fw::Utf8ToWide(tmp / "blocker/Fetchwell.log"));
  EXPECT_FALSE(log.IsOpen());
  log.Append(L"goes nowhere");
}

}  // namespace
