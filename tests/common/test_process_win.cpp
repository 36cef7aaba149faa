/*
 * Windows versions of the process tests, built around a helper program. Judging by the expected
 * record, its "record" command writes its working folder and each argument it received to a file,
 * and its "sleep" command waits. The tests check that a program path containing a blank and
 * awkward arguments arrive unchanged. They also check that launch failures name the program along
 * with the system's message, and that the running and exit checks follow a child started directly
 * with CreateProcessW.
 */
#include <windows.h>

#include <chrono>

#include <gtest/gtest.h>

#include "common/command_line.h"
#include "common/handles_win.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/system_error.h"
#include "common/text.h"
#include "support/helper_program_win.h"
#include "support/temp_dir.h"

namespace fw {
namespace {

using fwtest::TempDir;

TEST(ProcessWin, LaunchPassesExactArgumentsAndWorkingFolder) {
  TempDir dir;
  const std::wstring work = JoinPath(dir.wpath(), L"work dir");
  ASSERT_TRUE(CreateDirectoryW(work.c_str(), nullptr));
  // A helper copied to a path with a blank: the program path itself needs quoting.
  const std::wstring program = JoinPath(dir.wpath(), L"My Tools\\helper.exe");
  ASSERT_TRUE(CreateDirectoryW(GetParentFolder(program).c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(fwtest::HelperProgram().c_str(), program.c_str(), FALSE));
  const std::wstring record = JoinPath(dir.wpath(), L"record.txt");

  const std::vector<std::wstring> arguments = {
      L"-prog_path=C:\\Program Files\\Q\\", L"", L"say \"hi\"", L"a\\\\\"b", L"%PATH%", L"Gr\u00FC\u00DF"};
  std::wstring text = L"record " + QuoteArgument(record);
  for (const auto& argument : arguments) text += L" " + QuoteArgument(argument);
  std::wstring error;
  ASSERT_TRUE(LaunchProcess(program, text, work, error)) << WideToUtf8(error);
  // The record holds the working folder on its first line, then each argument in brackets on its
  // own line, all in UTF-8.
  std::string expected = WideToUtf8(work) + "\n";
  for (const auto& argument : arguments) expected += "[" + WideToUtf8(argument) + "]\n";
  EXPECT_EQ(fwtest::ReadWhenWritten(record), expected);
}

TEST(ProcessWin, LaunchFailuresNameTheProgram) {
  TempDir dir;
  const std::wstring missing = JoinPath(dir.wpath(), L"nothing.exe");
  std::wstring error;
  EXPECT_FALSE(LaunchProcess(missing, L"", L"", error));
  EXPECT_EQ(error, L"Failed to start: " + missing + L" - " + SystemErrorText(ERROR_FILE_NOT_FOUND));

  error.clear();
  // Here the program exists but the working folder does not. Only the prefix naming the program is
  // checked, because the system's reason text is not pinned down.
  EXPECT_FALSE(
      LaunchProcess(fwtest::HelperProgram(), L"sleep 0", JoinPath(dir.wpath(), L"no folder"), error));
  EXPECT_EQ(error.rfind(L"Failed to start: " + fwtest::HelperProgram() + L" - ", 0), 0u) << WideToUtf8(error);
}

TEST(ProcessWin, RunningAndWaitingForExit) {
  EXPECT_TRUE(IsProcessRunning(CurrentProcessId()));
  EXPECT_EQ(CurrentProcessId(), GetCurrentProcessId());
  EXPECT_FALSE(IsProcessRunning(0));
  // Id 0 counts both as not running and as already exited.
  EXPECT_TRUE(WaitForProcessExit(0, 0));

  std::wstring commandLine = QuoteArgument(fwtest::HelperProgram()) + L" sleep 400";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &child));
  // Owns the process handle so that it is closed when the test ends. The thread handle is not
  // needed, so it is closed at once.
  const UniqueHandle process(child.hProcess);
  CloseHandle(child.hThread);
  EXPECT_TRUE(IsProcessRunning(child.dwProcessId));
  // The helper sleeps 400 ms, so a 10 ms wait times out and a 10 s wait sees the child end.
  EXPECT_FALSE(WaitForProcessExit(child.dwProcessId, 10));
  EXPECT_TRUE(WaitForProcessExit(child.dwProcessId, 10000));
  EXPECT_FALSE(IsProcessRunning(child.dwProcessId));  // our handle keeps the id, not the process
  EXPECT_TRUE(WaitForProcessExit(child.dwProcessId, 0));
}

}  // namespace
}  // namespace fw
