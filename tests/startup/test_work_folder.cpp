#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/file_system.h"
#include "common/process.h"
#include "common/text.h"
#include "common/work_folder.h"
#include "common/work_root.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fw {
namespace {

using fwtest::TempDir;

// A process id that surely belongs to no running process: a child that has been reaped.
std::uint32_t DeadPid() {
  const pid_t child = fwtest::StartChild({"/bin/true"}, fwtest::CurrentEnvironment());
  EXPECT_EQ(fwtest::WaitForChild(child, std::chrono::seconds(10)), 0);
  return static_cast<std::uint32_t>(child);
}

// One test, since the work folder is computed once per process.
TEST(WorkFolder, CreatesOwnFolderPrivatelyAndRemovesOnlyEndedRuns) {
  TempDir cache;
  const fwtest::ScopedEnv cacheHome("XDG_CACHE_HOME", cache.path());
  const std::string root = cache / "FetchwellV2";
  const std::string self = std::to_string(CurrentProcessId());

  // A folder left by an earlier process with our id starts empty.
  fwtest::WriteFile(root + "/" + self + "/leftover", "x");
  const std::string dead = std::to_string(DeadPid());
  const std::string live = std::to_string(::getppid());
  const char* kept[] = {"temp", "run-", "run-x", "0", "Run-1234", "-5"};
  for (const char* name : kept) fwtest::WriteFile(root + "/" + name + "/f", "");
  fwtest::WriteFile(root + "/" + dead + "/packages/p.zip", "");
  fwtest::WriteFile(root + "/run-" + dead + "/Fetchwell", "");
  fwtest::WriteFile(root + "/" + dead + "abc/f", "");
  fwtest::WriteFile(root + "/" + live + "/f", "");
  fwtest::WriteFile(root + "/run-" + live + "/f", "");
  fwtest::WriteFile(root + "/" + dead + ".txt", "a file named like an id");
  // A link named like an ended run is not Fetchwell's folder: neither it nor what it points to goes.
  fwtest::WriteFile(cache / "elsewhere/keep", "");
  const std::string deadLink = root + "/" + std::to_string(DeadPid());
  std::filesystem::create_directory_symlink(cache / "elsewhere", deadLink);

  EXPECT_EQ(GetWorkFolder(), Utf8ToWide(root + "/" + self));
  EXPECT_TRUE(IsFolderEmpty(GetWorkFolder()));
  EXPECT_TRUE(FolderExists(GetWorkFolder()));
  EXPECT_EQ(fwtest::FileMode(root), 0700u);

  CleanStaleWorkFolders();
  for (const char* name : kept) EXPECT_TRUE(FolderExists(Utf8ToWide(root + "/" + name))) << name;
  EXPECT_FALSE(PathExists(Utf8ToWide(root + "/" + dead)));
  EXPECT_FALSE(PathExists(Utf8ToWide(root + "/run-" + dead)));
  EXPECT_FALSE(PathExists(Utf8ToWide(root + "/" + dead + "abc")));
  EXPECT_TRUE(FolderExists(Utf8ToWide(root + "/" + live)));
  EXPECT_TRUE(FolderExists(Utf8ToWide(root + "/run-" + live)));
  EXPECT_TRUE(FileExists(Utf8ToWide(root + "/" + dead + ".txt")));
  EXPECT_TRUE(FolderExists(GetWorkFolder()));
  EXPECT_TRUE(std::filesystem::is_symlink(deadLink));
  EXPECT_TRUE(FileExists(Utf8ToWide(cache / "elsewhere/keep")));
}

}  // namespace
}  // namespace fw
