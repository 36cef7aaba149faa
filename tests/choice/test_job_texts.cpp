// What the window shows of a job: the confirmation and the progress display.
#include <gtest/gtest.h>

#include "choice/job_texts.h"
#include "common/text.h"

namespace {

// The bar runs from 0 to 1000: finished steps plus the current step's fraction, divided by the
// total. Step 3 of 5 with no bytes gives 2/5, so 400. Step 2 of 7 at half of 47800000 bytes gives
// 1.5/7, truncated to 214. 120 of 845 in step 2 of 6 gives 190.
TEST(FormatJobProgress, BarAndText) {
  struct Case {
    fw::JobProgress progress;
    int bar;
    std::wstring text;
  };
  // Large totals print as sizes: 23900000 bytes as 22.8 MB, and 0 of 65536 as 0 B / 64 KB. Totals
  // of 845 and 40000 print as plain counts in parentheses.
  const Case cases[] = {
      {{3, 5, L"Backup", 0, 0}, 400, L"3/5  Backup"},
      {{2, 7, L"Download", 23900000, 47800000}, 214, L"2/7  Download   22.8 MB / 45.6 MB"},
      {{2, 4, L"Extract", 900, 845}, 500, L"2/4  Extract   (900/845)"},  // capped at the step's end
      {{2, 6, L"Extract", 120, 845}, 190, L"2/6  Extract   (120/845)"},
      {{1, 3, L"Download", 1000, 40000}, 8, L"1/3  Download   (1000/40000)"},
      {{1, 3, L"Download", 0, 65536}, 0, L"1/3  Download   0 B / 64 KB"},
  };
  for (const Case& c : cases) {
    const auto display = fw::FormatJobProgress(c.progress);
    ASSERT_TRUE(display.has_value());
    EXPECT_EQ(display->barPosition, c.bar) << fw::WideToUtf8(c.text);
    EXPECT_EQ(fw::WideToUtf8(display->text), fw::WideToUtf8(c.text));
  }
  // A step number of 0 or a negative step count gives no display at all.
  EXPECT_FALSE(fw::FormatJobProgress({0, 0, L"nothing", 5, 10}).has_value());
  EXPECT_FALSE(fw::FormatJobProgress({1, -1, L"nothing", 5, 10}).has_value());
}

// Lines are joined with CRLF. An update names only the application package. An install adds the
// machine config's file name only when hasMachineConfig is set; a config name alone is not enough.
TEST(BuildConfirmationText, UpdateAndInstall) {
  fw::JobRequest request;
  request.application.fileName = L"Quarrix_20240315.zip";
  request.machineConfig.fileName = L"MachineA_20240315.zip";
  request.hasMachineConfig = true;  // ignored for an update
  EXPECT_EQ(fw::BuildConfirmationText(request),
            L"Quarrix_20240315.zip\r\n\r\nThe program will be changed to this version.\r\nDo you want to "
            L"continue?");
  request.kind = fw::JobKind::Install;
  EXPECT_EQ(
      fw::BuildConfirmationText(request),
      L"Quarrix_20240315.zip\r\nMachineA_20240315.zip\r\n\r\nThis version will be installed.\r\nDo you want "
      L"to continue?");
  request.machineConfig.name = L"MachineA";
  request.hasMachineConfig = false;
  EXPECT_EQ(fw::BuildConfirmationText(request),
            L"Quarrix_20240315.zip\r\n\r\nThis version will be installed.\r\nDo you want to continue?");
  // What the check before downloading noted comes before the question.
  EXPECT_EQ(fw::BuildConfirmationText(request, {L"Quarrix is running", L"No backup can be made"}),
            L"Quarrix_20240315.zip\r\n\r\nChecked before downloading:\r\n- Quarrix is running\r\n- No backup "
            L"can be made\r\n\r\nThis version will be installed.\r\nDo you want to continue?");
}

// What the question tells after the question: the change of build, the
// download, the backup's folder and the program closed, each when known.
TEST(BuildConfirmationText, TellsWhatTheJobWillDo) {
  fw::JobRequest request;
  request.application.fileName = L"Quarrix_20241201.zip";
  const std::wstring question =
      L"Quarrix_20241201.zip\r\n\r\nThe program will be changed to this version.\r\nDo you want to continue?";
  struct Case {
    fw::JobOutlook outlook;
    std::wstring told;
  };
  const std::wstring from = L"V12, build 2024-11-02";
  const std::wstring to = L"V12, build 2024-12-01";
  // With the fourth field false, no Download line appears, while true with 0 of 2048 bytes still
  // prints nothing. 1048576 to fetch of 3145728 prints 1.0 MB, with 2.0 MB counted as already
  // downloaded. An empty backup folder or program name drops its line, and an empty installed
  // build adds a note that it is not known.
  const Case cases[] = {
      {{fw::JobIntent::Update, from, to, true, 47800000, 47800000, L"/opt/Quarrix-Backup",
        L"Quarrix Designer"},
       L"Update: V12, build 2024-11-02 \u2192 V12, build 2024-12-01\r\nDownload: 45.6 MB\r\n"
       L"Backup of the folder's current files: /opt/Quarrix-Backup\r\n"
       L"Quarrix Designer will be closed first if it is running."},
      // Part of the packages already in the download cache; no backup can be made.
      {{fw::JobIntent::Update, L"", to, true, 1048576, 3145728, L"", L"Quarrix Designer"},
       L"Update: V12, build 2024-12-01 (the installed build is not known)\r\n"
       L"Download: 1.0 MB (2.0 MB of 3.0 MB already downloaded)\r\n"
       L"Quarrix Designer will be closed first if it is running."},
      {{fw::JobIntent::Reinstall, to, to, true, 0, 2048, L"/opt/Quarrix-Backup", L""},
       L"Reinstall: V12, build 2024-12-01, the build installed now\r\nDownload: nothing (all 2 KB already "
       L"downloaded)\r\nBackup of the folder's current files: /opt/Quarrix-Backup"},
      {{fw::JobIntent::Downgrade, to, from, false, 0, 0, L"", L""},
       L"Downgrade: V12, build 2024-12-01 \u2192 V12, build 2024-11-02, an older build than the one "
       L"installed"},
      // A name is shown with its control characters spelled out.
      {{fw::JobIntent::Install, L"", to, false, 0, 0, L"/opt/a\nb", L"Q\tD"},
       L"Install: V12, build 2024-12-01\r\nBackup of the folder's current files: /opt/a\\x0Ab\r\n"
       L"Q\\x09D will be closed first if it is running."},
  };
  for (const Case& c : cases) {
    // The texts are compared as UTF-8 so that a mismatch prints readable text; the outlook always
    // follows the question after a blank line.
    EXPECT_EQ(fw::WideToUtf8(fw::BuildConfirmationText(request, {}, c.outlook)),
              fw::WideToUtf8(question + L"\r\n\r\n" + c.told));
  }
  // Notes stay before the question; the outlook follows it.
  fw::JobOutlook install;
  // An outlook with only intent and chosen set gives the single Install line, and switching the
  // request to Install also changes the question.
  install.intent = fw::JobIntent::Install;
  install.chosen = to;
  request.kind = fw::JobKind::Install;
  EXPECT_EQ(fw::BuildConfirmationText(request, {L"Quarrix is running"}, install),
            L"Quarrix_20241201.zip\r\n\r\nChecked before downloading:\r\n- Quarrix is running\r\n\r\nThis "
            L"version will be installed.\r\nDo you want to continue?\r\n\r\nInstall: V12, build 2024-12-01");
}

}  // namespace
