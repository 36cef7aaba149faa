/*
 * Tests the POSIX process helpers: launching a program with one quoted argument line and a working
 * folder, telling whether a process id is alive, waiting for a process to exit, and starting a
 * program while watching it for a set time to classify how it ended. The launch tests write a
 * small shell script into a temporary folder. The script records what it received into files, and
 * the test polls for those files because the launch returns without waiting for the child.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/command_line.h"
#include "common/process.h"
#include "common/text.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace fw {
namespace {

using fwtest::TempDir;

// Polls for up to five seconds until the path exists. The recording script writes under a
// temporary name and then renames the file, so an existing ".out" file is already complete.
bool WaitForFile(const std::string& path) {
  return fwtest::WaitUntil([&] { return ::access(path.c_str(), F_OK) == 0; }, std::chrono::seconds(5));
}

TEST(Process, LaunchPassesExactArgumentsAndWorkingFolder) {
  TempDir dir;
  fwtest::WriteFile(dir / "work dir/.keep", "");
  const std::string script = dir / "record.sh";
  fwtest::WriteFile(
      script,
      "#!/bin/sh\n"
      "pwd > \"$0.cwd\"\n"
      "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n",
      0755);
  // The arguments cover a trailing backslash, an empty argument, embedded quotes and a shell
  // variable. Each must arrive exactly as written, and "$HOME" arriving unexpanded shows that
  // nothing expanded the line.
  const std::vector<std::wstring> arguments = {L"-prog_path=/opt/My Apps/Q\\", L"", L"say \"hi\"", L"$HOME"};
  std::wstring text;
  // Joins the quoted arguments with single blanks into one command-line string, which is the form
  // LaunchProcess takes.
  for (const auto& a : arguments) text += (text.empty() ? L"" : L" ") + QuoteArgument(a);
  std::wstring error;
  ASSERT_TRUE(LaunchProcess(Utf8ToWide(script), text, Utf8ToWide(dir / "work dir"), error))
      << WideToUtf8(error);
  ASSERT_TRUE(WaitForFile(script + ".out"));
  EXPECT_EQ(fwtest::ReadFile(script + ".out"), "[-prog_path=/opt/My Apps/Q\\]\n[]\n[say \"hi\"]\n[$HOME]\n");
  // The script ran pwd, so this checks that the folder with a blank in its name became the child's
  // current folder.
  EXPECT_EQ(fwtest::ReadFile(script + ".cwd"), (dir / "work dir") + "\n");
}

TEST(Process, LaunchOfAMissingProgramFails) {
  TempDir dir;
  const std::wstring missing = dir.wpath() + L"/nothing";
  std::wstring error;
  EXPECT_FALSE(LaunchProcess(missing, L"", L"", error));
  EXPECT_EQ(error, L"Failed to start: " + missing + L" - No such file or directory (code 2)");
}

TEST(Process, RunningAndWaitingForExit) {
  EXPECT_TRUE(IsProcessRunning(CurrentProcessId()));
  EXPECT_FALSE(IsProcessRunning(0));
  const pid_t child = fwtest::StartChild({"/bin/sleep", "0.3"}, fwtest::CurrentEnvironment());
  ASSERT_GT(child, 0);
  const auto pid = static_cast<std::uint32_t>(child);
  EXPECT_TRUE(IsProcessRunning(pid));
  // The 10 ms wait ends before the 0.3 s sleep does, so it must report no exit.
  EXPECT_FALSE(WaitForProcessExit(pid, 10));
  EXPECT_TRUE(WaitForProcessExit(pid, 5000));  // a zombie has exited as far as pidfd is concerned
  EXPECT_EQ(fwtest::WaitForChild(child, std::chrono::seconds(5)), 0);
  // Once the child is reaped the id is gone: it no longer counts as running, and a zero-time wait
  // reports it as already exited.
  EXPECT_FALSE(IsProcessRunning(pid));
  EXPECT_TRUE(WaitForProcessExit(pid, 0));
}

// Which ends of a program just started count as a crash: only the program's
// own death by a crash signal or the loader's code, never a normal exit.
TEST(Process, StartAndWatchTellsACrashFromANormalEnd) {
  TempDir dir;
  // ended means the program finished within the watch time, abnormal means its end counts as a
  // crash, and how is the expected start of the description.
  struct Case {
    const char* body;
    bool ended;
    bool abnormal;
    const wchar_t* how;
  } cases[] = {
      {"kill -SEGV $$", true, true, L"was killed by signal 11 (SIGSEGV)"},
      {"kill -ABRT $$", true, true, L"was killed by signal 6 (SIGABRT)"},
      {"kill -TERM $$", true, false, L"was killed by signal 15 (SIGTERM)"},
      {"exit 3", true, false, L"exited with code 3"},
      {"exit 0", true, false, L"exited with code 0"},
      {"exit 127", true, true, L"exited with code 127"},
      {"exec >/dev/null 2>&1; sleep 3", false, false, L""},
  };
  // By this table, SIGTERM and any exit code other than 127 are normal ends, while the sleeping
  // program outlives the 1500 ms watch and is reported as not ended with an empty description.
  for (const Case& row : cases) {
    SCOPED_TRACE(row.body);
    const std::string script = dir / "program";
    fwtest::WriteFile(script, std::string("#!/bin/sh\n") + row.body + "\n", 0755);
    StartWatch watch;
    std::wstring error;
    ASSERT_TRUE(StartAndWatchProcess(Utf8ToWide(script), dir.wpath(), 1500, watch, error))
        << WideToUtf8(error);
    EXPECT_EQ(watch.ended, row.ended);
    EXPECT_EQ(watch.abnormal, row.abnormal);
    // Only a prefix of how is compared, so any text after the expected words is allowed, and an
    // empty expectation accepts anything.
    EXPECT_EQ(watch.how.substr(0, std::wstring(row.how).size()), row.how);
  }
  StartWatch watch;
  std::wstring error;
  // A missing program makes the start itself fail, and this is reported through error rather than
  // through the watch.
  EXPECT_FALSE(StartAndWatchProcess(Utf8ToWide(dir / "missing"), L"", 100, watch, error));
  EXPECT_NE(error.find(L"Failed to start"), std::wstring::npos);
}

}  // namespace
}  // namespace fw
