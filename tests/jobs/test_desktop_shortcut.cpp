// Desktop launchers: names that could break out of the Exec line stay one
// literal argument, the validator accepts the file, and launching it runs
// exactly the product's executable.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/paths.h"
#include "common/system_error.h"
#include "common/text.h"
#include "jobs/desktop_shortcut.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace fwtest {
namespace {

// Wraps text in single quotes for sh and turns each embedded quote into '\'' (close, escaped
// quote, reopen), so a'b becomes 'a'\''b'; hostile names below thus reach the shell as one word.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

TEST(DesktopShortcutTest, ExecQuotingFollowsTheDesktopEntryRules) {
  struct Row {
    const wchar_t* path;
    const wchar_t* exec;
  };
  const Row rows[] = {
      {L"/opt/Quarrix/Quarrix", L"\"/opt/Quarrix/Quarrix\""},
      {L"/a b/Q", L"\"/a b/Q\""},
      {L"/a\"b/Q", L"\"/a\\\\\"b/Q\""},
      {L"/a$HOME/Q", L"\"/a\\\\$HOME/Q\""},
      {L"/a`id`/Q", L"\"/a\\\\`id\\\\`/Q\""},
      {L"/a\\b/Q", L"\"/a\\\\\\\\b/Q\""},
      {L"/100%/Q", L"\"/100%%/Q\""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(fw::QuoteDesktopExecArgument(row.path), row.exec) << fw::WideToUtf8(row.path);
  }
}

// The name mixes quotes, a variable, a command substitution and a semicolon. The script records
// its own $0 in the marker, so the final check proves the launched program was exactly
// folder/Quarrix. The cd into tmp means a substitution run by the launch would leave pwned in tmp,
// which is checked along with the folder itself.
TEST(DesktopShortcutTest, HostileFolderNameValidatesAndLaunchesExactlyThatProgram) {
  TempDir tmp;
  // No "%" here: GIO looks the program up before it expands field codes, so it
  // cannot launch a path with "%" even when the line is correct (see the table above).
  const std::string folder = tmp / "Q \"x\" $HOME `touch pwned` \\n; 'q'";
  const std::string marker = tmp / "ran.txt";
  std::filesystem::create_directories(folder);
  WriteFile(folder + "/Quarrix", "#!/bin/sh\nprintf '%s\\n' \"$0\" > " + ShellQuote(marker) + "\n", 0755);
  const std::string link = tmp / "Quarrix Designer.desktop";

  std::wstring error;
  ASSERT_TRUE(fw::CreateShortcut(fw::Utf8ToWide(folder + "/Quarrix"), fw::Utf8ToWide(folder),
                                 fw::Utf8ToWide(link),
                                 L"Quarrix Designer (" + fw::GetFileNamePart(fw::Utf8ToWide(folder)) + L")",
                                 L"Brenmoor Quarrix Designer", error))
      << fw::WideToUtf8(error);
  EXPECT_EQ(FileMode(link), 0755u);
  // Output and exit code are captured together, so a warning printed alongside code 0 also fails
  // the check.
  EXPECT_EQ(RunCommand("desktop-file-validate " + ShellQuote(link) + " 2>&1; echo rc=$?"), "rc=0\n");

  // timeout bounds gio launch at 20 s; the marker the script writes is then awaited for up to 5 s.
  RunCommand("cd " + ShellQuote(tmp.path()) + " && timeout 20 gio launch " + ShellQuote(link) + " 2>&1");
  WaitUntil([&] { return std::filesystem::exists(marker); }, std::chrono::seconds(5));
  EXPECT_EQ(ReadFile(marker), folder + "/Quarrix\n");
  EXPECT_FALSE(std::filesystem::exists(tmp / "pwned"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/pwned"));
}

// The launcher shows the product's own icon when the product ships one
// named after its executable; without one it names none.
TEST(DesktopShortcutTest, LauncherCarriesTheProductsIcon) {
  // An icon named after the executable is found at the top of the folder or under icons/, while
  // quarrix-logo.png is not. With Quarrix.png, Quarrix.svg and icons/Quarrix.svg all present, the
  // top-level svg is chosen.
  struct Row {
    std::vector<std::string> icons;  // files shipped in the product folder
    std::string expected;            // the Icon line's value; empty: no Icon line
  };
  const Row rows[] = {
      {{}, ""},
      {{"Quarrix.png"}, "Quarrix.png"},
      {{"icons/Quarrix.svg"}, "icons/Quarrix.svg"},
      {{"Quarrix.png", "Quarrix.svg", "icons/Quarrix.svg"}, "Quarrix.svg"},
      {{"quarrix-logo.png"}, ""},
  };
  for (const Row& row : rows) {
    // A new TempDir per row keeps icons from earlier rows out of the folder.
    TempDir tmp;
    const std::string folder = tmp / "Quarrix Designer";
    WriteFile(folder + "/Quarrix", "#!/bin/sh\n", 0755);
    for (const std::string& icon : row.icons) WriteFile(folder + "/" + icon, "<svg/>");
    const std::string link = tmp / "Q.desktop";
    std::wstring error;
    ASSERT_TRUE(fw::CreateShortcut(fw::Utf8ToWide(folder + "/Quarrix"), fw::Utf8ToWide(folder),
                                   fw::Utf8ToWide(link), L"Q", L"Brenmoor Q", error));
    const std::string entry = ReadFile(link);
    if (row.expected.empty()) {
      EXPECT_EQ(entry.find("\nIcon="), std::string::npos) << entry;
    } else {
      // The Icon line holds an absolute path: the folder plus the chosen file.
      EXPECT_NE(entry.find("\nIcon=" + folder + "/" + row.expected + "\n"), std::string::npos) << entry;
    }
    EXPECT_EQ(RunCommand("desktop-file-validate " + ShellQuote(link) + " 2>&1; echo rc=$?"), "rc=0\n");
  }
}

// Without user-dirs.dirs the desktop is $HOME/Desktop. With that file, comment lines are skipped,
// $HOME in XDG_DESKTOP_DIR is expanded, and an absolute value containing a space is taken as
// written.
TEST(DesktopShortcutTest, DesktopFolderComesFromUserDirs) {
  TempDir tmp;
  const ScopedEnv home("HOME", tmp.path());
  const ScopedEnv configHome("XDG_CONFIG_HOME", tmp / "cfg");
  EXPECT_EQ(fw::GetDesktopFolder(), fw::Utf8ToWide(tmp / "Desktop"));
  WriteFile(tmp / "cfg/user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  EXPECT_EQ(fw::GetDesktopFolder(), fw::Utf8ToWide(tmp / "Bureau"));
  WriteFile(tmp / "cfg/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/srv/desk top\"\n");
  EXPECT_EQ(fw::GetDesktopFolder(), L"/srv/desk top");
}

TEST(DesktopShortcutTest, ExistingLauncherIsReplacedAndAMissingFolderIsAnError) {
  TempDir tmp;
  const std::string link = tmp / "Q.desktop";
  WriteFile(link, "old");
  std::wstring error;
  ASSERT_TRUE(
      fw::CreateShortcut(L"/opt/Q/Quarrix", L"/opt/Q", fw::Utf8ToWide(link), L"Q", L"Brenmoor Q", error));
  EXPECT_NE(ReadFile(link).find("[Desktop Entry]"), std::string::npos);

  EXPECT_FALSE(fw::CreateShortcut(L"/opt/Q/Quarrix", L"/opt/Q", fw::Utf8ToWide(tmp / "missing/Q.desktop"),
                                  L"Q", L"Brenmoor Q", error));
  // 2 is ENOENT on Linux, because the launcher's parent folder does not exist.
  EXPECT_EQ(error, L"Failed to create shortcut - " + fw::SystemErrorText(2));
}

}  // namespace
}  // namespace fwtest
