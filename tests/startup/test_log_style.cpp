// The log view's colours follow the wording of the job's lines.
#include <gtest/gtest.h>

#include "common/text.h"
#include "startup/log_style.h"

namespace {

using fw::LogLineStyle;

constexpr LogLineStyle kRed{240, 96, 96, true};
constexpr LogLineStyle kAmber{229, 192, 123, false};
constexpr LogLineStyle kCyan{86, 214, 214, true};
constexpr LogLineStyle kMagenta{214, 120, 214, true};
constexpr LogLineStyle kGreen{110, 205, 100, false};
constexpr LogLineStyle kBlue{97, 175, 239, false};
constexpr LogLineStyle kGrey{150, 150, 150, false};
constexpr LogLineStyle kLight{210, 210, 210, false};

struct StyleCase {
  const wchar_t* line;
  LogLineStyle expected;
};

TEST(LogLineStyle, RulesInOrder) {
  const StyleCase cases[] = {
      // Errors win over everything after them, indentation included.
      {L"The operation did not complete.", kRed},
      {L"  Error: disk full", kRed},
      {L"  Backup failed: no space", kRed},
      {L"Failed to create shortcut", kRed},
      {L"Cannot open folder", kRed},
      {L"Could not read the list: Error", kRed},
      // Amber: warnings, skips, cancels, restart notes.
      {L"  Warning: file in use", kAmber},
      {L"Skipped 2 files", kAmber},
      {L"Cancelled by user.", kAmber},
      {L"Cancel requested...", kAmber},
      {L"A restart is required to finish", kAmber},
      // Step headers and the job's opening line.
      {L"[2/7] Download application", kCyan},
      {L"  [1/3] indented header", kCyan},
      {L"Update started - 2026-01-02 03:04:05", kMagenta},
      // Successes; lower-case "warning" does not make a done line amber.
      {L"  MD5 verified - 1.0 MB in 0.2s (5.0 MB/s)", kGreen},
      {L"  Backup complete (12.0 MB)", kGreen},
      {L"  Runtime check OK", kGreen},
      {L"Done", kGreen},
      {L"Done (2 warning(s) - see log above)", kGreen},
      {L"Installed: Quarrix", kGreen},
      {L"Started: Quarrix", kGreen},
      {L"  Runtime installed", kGreen},
      {L"  Updater copied", kGreen},
      {L"Updater is already the latest", kGreen},
      {L"  Folder created", kGreen},
      // Servers and URLs.
      {L"Server: Test (https://127.0.0.1:1/)", kBlue},
      {L"  Server  : https://127.0.0.1:1/", kBlue},
      {L"see http://example.invalid", kBlue},
      // Indented details, then everything else.
      {L"  Product : Quarrix Designer V5", kGrey},
      {L"Running the latest updater.", kLight},
      {L"error in lower case", kLight},
      {L"runtime installed", kLight},
      {L"", kLight},
      {L" one blank only", kLight},
      {L"\tTabbed", kLight},
  };
  for (const StyleCase& c : cases) {
    EXPECT_EQ(fw::GetLogLineStyle(c.line), c.expected) << fw::WideToUtf8(c.line);
  }
}

}  // namespace
