// The steps around the extraction, run one by one on a job: the backup beside
// the program folder, the updater copy and the desktop launcher's name.

#include <algorithm>
#include <filesystem>

#include "common/paths.h"
#include "common/system_error.h"
#include "common/text.h"
#include "job_fixture.h"

namespace fwtest {
namespace {

// Runs single finishing steps of an update job on their own, outside Run, so that each step's log
// lines and progress reports can be checked by themselves.
class FinishStepsTest : public JobFixture {
 protected:
  // Builds an Update job for the target from the fixture's base request. No step has run yet, so
  // the first step called logs itself as step 1.
  std::unique_ptr<fw::UpdateJob> StepJob(const std::string& target) {
    auto job = MakeJob(BaseRequest(fw::JobKind::Update, target));
    // With stepCount at 5, the first step called here logs "[1/5]". Every expected header in this
    // file relies on that.
    job->stepCount = 5;
    return job;
  }
};

// The target is passed with a trailing "/". The backup folder must still be "<target>-Backup"
// beside it, not a "-Backup" folder inside it.
TEST_F(FinishStepsTest, BackupOfATrailingSeparatorTargetLandsBesideItAndReportsEveryTwentyFiles) {
  const std::string target = tmp / "Quarrix";
  // 45 files give file-count progress at 20 and 40 only, because the last 5 files never reach the
  // next multiple of twenty.
  for (int i = 0; i < 45; ++i) WriteFile(target + "/file" + std::to_string(i) + ".dat", "data");
  auto job = StepJob(target + "/");
  ASSERT_TRUE(job->BackupInstallation());

  // The size in the closing line is the formatted size of the zip actually written, so the check
  // holds whatever the compression gives.
  ExpectLog(sink.log,
            {"[1/5] Backup", "  Location: " + target + "-Backup/Backup-<num>.zip",
             "  Backup complete (" +
                 fw::WideToUtf8(fw::FormatSize(std::filesystem::file_size(fw::WideToUtf8(job->backupPath)))) +
                 ")"});
  std::vector<std::wstring> counts;
  for (const fw::JobProgress& p : sink.progress) {
    // Only the file-count messages are gathered. They carry no byte counts, so both byte fields
    // must stay 0.
    if (p.text.rfind(L"Backup (", 0) == 0) {
      counts.push_back(p.text);
      EXPECT_EQ(p.bytesDone, 0u);
      EXPECT_EQ(p.bytesTotal, 0u);
    }
  }
  EXPECT_EQ(counts, (std::vector<std::wstring>{L"Backup (20 files)", L"Backup (40 files)"}));
  EXPECT_FALSE(std::filesystem::exists(target + "/-Backup"));
}

TEST_F(FinishStepsTest, CancelDuringTheBackupLeavesNoZipAndLogsNothingMore) {
  const std::string target = tmp / "Quarrix";
  for (int i = 0; i < 30; ++i) WriteFile(target + "/file" + std::to_string(i) + ".dat", "data");
  auto job = StepJob(target);
  sink.onProgress = [&](const fw::JobProgress& p) {
    // Cancelling from the progress callback at 20 of 30 files makes BackupInstallation stop and
    // return false.
    if (p.text == L"Backup (20 files)") job->cancelRequested.exchange(true);
  };
  EXPECT_FALSE(job->BackupInstallation());
  // No "Backup complete" line follows the cancel, and the partial zip is not left behind.
  ExpectLog(sink.log, {"[1/5] Backup", "  Location: " + target + "-Backup/Backup-<num>.zip"});
  EXPECT_FALSE(std::filesystem::exists(fw::WideToUtf8(job->backupPath)));
  // A cancelled backup is not handled as a failed one, so no question about going on without a
  // backup is asked.
  EXPECT_TRUE(sink.questions.empty());
}

struct CopyCase {
  const char* name;
  bool targetHasUpdater;
  bool sourceExists;
  bool sourceIsTarget;
  const char* line;             // "<target>" stands for the copy's path
  const char* expectedContent;  // of the target's updater afterwards; "" when there is none
};

TEST_F(FinishStepsTest, CopyUpdater) {
  const std::string missingText = fw::WideToUtf8(fw::SystemErrorText(2));
  const std::string warning = "  Warning: failed to copy updater - " + missingText;
  const CopyCase cases[] = {
      {"new copy", false, true, false, "  Updater copied: <target>", "new updater"},
      {"old copy replaced", true, true, false, "  Updater copied: <target>", "new updater"},
      {"runs from the folder", true, true, true, "  Updater: already the latest", "old updater"},
      // The copy cannot be made: the folder keeps what it had, and the reason
      // is the copy's, not that of moving a file that is not there.
      {"source gone, no old copy", false, false, false, warning.c_str(), ""},
      {"source gone, old copy kept", true, false, false, warning.c_str(), "old updater"},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh sink for each case, so that log lines and warnings do not carry over from the
    // previous case.
    sink = RecordingSink();
    const std::string target = tmp / (std::string("copy-") + c.name);
    const std::string copy = target + "/Fetchwell";
    std::filesystem::create_directories(target);
    if (c.targetHasUpdater) WriteFile(copy, "old updater", 0755);
    // When the updater already runs from the target, the source and the copy are one file, and the
    // step only logs that it is the latest.
    const std::string source = c.sourceIsTarget ? copy : tmp / "bin/new-Fetchwell";
    if (c.sourceExists && !c.sourceIsTarget) WriteFile(source, "new updater", 0755);
    auto job = StepJob(target);
    job->environment.updaterPath = fw::Utf8ToWide(source);

    job->CopyUpdater();
    std::string line = c.line;
    // Puts the copy's path in place of the placeholder; 8 is the length of "<target>".
    if (const auto at = line.find("<target>"); at != std::string::npos) line.replace(at, 8, copy);
    ExpectLog(sink.log, {line});
    EXPECT_EQ(job->warningCount, c.line == warning ? 1 : 0);
    // A missing copy reads as "", which is what the cases without an updater expect.
    EXPECT_EQ(std::filesystem::exists(copy) ? ReadFile(copy) : "", c.expectedContent);
    if (std::filesystem::exists(copy)) {
      EXPECT_EQ(FileMode(copy), 0755u);
    }
    EXPECT_FALSE(std::filesystem::exists(copy + ".old"));
    // All cases share this source path, so it is removed to keep a later "source gone" case from
    // finding the previous case's file.
    std::filesystem::remove(source);
  }
}

TEST_F(FinishStepsTest, LauncherNameAddsTheFolderUnlessItIsTheProductsId) {
  const std::string desktop = tmp / "home/Desktop";
  std::filesystem::create_directories(desktop);
  struct Row {
    const char* folder;
    const char* launcher;
  };
  // A folder named like the product, in any letter case, adds nothing to the launcher's name. Any
  // other folder name is added in parentheses, and a trailing "/" is ignored.
  const Row rows[] = {
      {"apps/QUARRIX", "Quarrix Designer.desktop"},
      {"apps/Q2", "Quarrix Designer (Q2).desktop"},
      {"more/Q2/", "Quarrix Designer (Q2).desktop"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    sink = RecordingSink();
    auto job = StepJob(tmp / row.folder);
    job->CreateDesktopShortcut();
    ExpectLog(sink.log, {"[1/5] Desktop shortcut", "  " + desktop + "/" + row.launcher});
    EXPECT_EQ(job->warningCount, 0);
    const std::string entry = ReadFile(desktop + "/" + row.launcher);
    // The entry's Comment line must be written whatever the folder is called.
    EXPECT_NE(entry.find("Comment=Brenmoor Quarrix Designer\n"), std::string::npos) << entry;
  }
  // The second Q2 install replaced the first one's launcher.
  EXPECT_NE(ReadFile(desktop + "/Quarrix Designer (Q2).desktop").find("/more/Q2/Quarrix"), std::string::npos);
}

}  // namespace
}  // namespace fwtest
