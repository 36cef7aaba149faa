// Tidying up after a relaunching parent: the bounded wait and the ".old" loop.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/text.h"
#include "startup/startup_housekeeping.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace fw {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::chrono::milliseconds TimeToWait(const UpdaterOptions& options, std::chrono::milliseconds timeout) {
  const auto start = Clock::now();
  WaitForRelaunchingParent(options, timeout);
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(StartupHousekeeping, WaitsOnlyForARunningParentAndOnlyUntilTheTimeout) {
  const pid_t parent = fwtest::StartChild({"/bin/sleep", "30"}, {});
  ASSERT_NE(parent, 0);

  UpdaterOptions options = ParseCommandLine({L"-relaunched", FormatText(L"-parent_pid=%d", parent)});
  EXPECT_GE(TimeToWait(options, 300ms), 250ms);
  options.relaunched = false;  // a parent id alone is no reason to wait
  EXPECT_LT(TimeToWait(options, 5s), 1s);

  fwtest::KillChild(parent);
  options.relaunched = true;  // the parent has ended: no wait
  EXPECT_LT(TimeToWait(options, 5s), 1s);
}

TEST(StartupHousekeeping, PreviousExecutableIsDeletedButNeverAFolder) {
  fwtest::TempDir tmp;
  fwtest::WriteFile(tmp / "Fetchwell.old", "previous build", 0755);
  DeletePreviousExecutable(Utf8ToWide(tmp / "Fetchwell.old"), 10, 0ms);
  EXPECT_FALSE(std::filesystem::exists(tmp / "Fetchwell.old"));

  std::filesystem::create_directories(tmp / "Other.old/inside");
  DeletePreviousExecutable(Utf8ToWide(tmp / "Other.old"), 10, 0ms);
  EXPECT_TRUE(std::filesystem::exists(tmp / "Other.old/inside"));

  DeletePreviousExecutable(Utf8ToWide(tmp / "Missing.old"), 10, 0ms);  // nothing to do, no wait
}

}  // namespace
}  // namespace fw
