// Restoring a backup: the folder becomes exactly what the backup holds.

#include <filesystem>
#include <stdexcept>

#include "archive/zip_fixture.h"
#include "common/text.h"
#include "job_fixture.h"
#include "jobs/backups.h"
#include "jobs/journal_settle.h"

namespace fwtest {
namespace {

// Thrown from the sink's progress callback to stop a restore in the middle of a step, the way a
// crash would, so the job does no clean-up of its own.
struct SimulatedCrash : std::runtime_error {
  SimulatedCrash() : std::runtime_error("crash") {}
};

class RestoreTest : public JobFixture {
 protected:
  // Every job's locks and journals go under tmp/state, the same folder the settle in the second
  // test reads.
  std::unique_ptr<fw::UpdateJob> Job(const fw::JobRequest& request) {
    auto job = MakeJob(request);
    job->environment.stateFolder = fw::Utf8ToWide(tmp / "state");
    return job;
  }
  // Files of four different modes, a 0750 folder and an empty folder, so a restore that brought
  // back only contents would not equal the snapshot.
  std::string MakeInstallation() {
    const std::string target = tmp / "Quarrix";
    WriteFile(target + "/Quarrix", "#!/bin/sh\necho old\n", 0755);
    WriteFile(target + "/data/a.txt", "old a", 0600);
    WriteFile(target + "/data/shared.txt", "old shared", 0664);
    WriteFile(target + "/notes.txt", "the user's own");
    std::filesystem::create_directories(target + "/empty");
    std::filesystem::permissions(target + "/data", std::filesystem::perms(0750));
    return target;
  }
  // The update replaces two files and adds two plugin files, one a folder deeper; it is this
  // update that leaves the backup the restore tests use.
  fw::JobRequest UpdateRequest(const std::string& target) {
    fw::JobRequest request = BaseRequest(true, target);
    request.application = Publish("Quarrix/app/V5/main", "Quarrix_20240315.zip",
                                  {{"Quarrix", "#!/bin/sh\necho new\n", 0755},
                                   {"data/a.txt", "new a"},
                                   {"plugins/one.so", NoiseBytes(30000, 1)},
                                   {"plugins/deep/two.so", NoiseBytes(30000, 2)}});
    return request;
  }
  fw::JobRequest RestoreRequest(const std::string& target, const std::wstring& backup) {
    fw::JobRequest request = BaseRequest(true, target);
    request.restoreFrom = backup;
    return request;
  }
};

TEST_F(RestoreTest, UpdateThenRestoreGivesTheOldTreeBitForBitWithModes) {
  const std::string target = MakeInstallation();
  const auto before = SnapshotTree(target);
  ASSERT_TRUE(Job(UpdateRequest(target))->Run());
  // A file the backup never saw, which the restore must remove.
  WriteFile(target + "/made-after.txt", "a file made after the update");
  ASSERT_NE(SnapshotTree(target), before);

  // Listed here with a trailing separator and in the second test without one; both must find the
  // one backup.
  const std::vector<fw::BackupInfo> backups = fw::ListBackups(fw::Utf8ToWide(target + "/"));
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(backups[0].name.starts_with(L"Backup-"));
  EXPECT_GT(backups[0].size, 0u);
  EXPECT_EQ(backups[0].madeAt.size(), 19u);

  // A fresh sink so the compared log holds only the restore's lines.
  sink = RecordingSink();
  ASSERT_TRUE(Job(RestoreRequest(target, backups[0].path))->Run());
  ExpectLog(sink.log, {"Restore started - <ts>", "  Product : Quarrix Designer V5", "  Target  : " + target,
                       "  Backup  : " + fw::WideToUtf8(backups[0].path), "[1/2] Close running program",
                       "  No running program", "[2/2] Restore",
                       "  Restored 4 file(s); removed 4 file(s) that the backup does not hold", "Done"});
  EXPECT_EQ(SnapshotTree(target), before);
}

TEST_F(RestoreTest, RestoreDyingHalfWayIsFinishedAtTheNextStart) {
  const std::string target = MakeInstallation();
  const auto before = SnapshotTree(target);
  ASSERT_TRUE(Job(UpdateRequest(target))->Run());
  const std::wstring backup = fw::ListBackups(fw::Utf8ToWide(target)).at(0).path;

  // Crashes once the restore step reports 2 done, so part of the tree is already restored and the
  // rest is not.
  sink.onProgress = [](const fw::JobProgress& progress) {
    if (progress.text == L"Restore - Backup" && progress.bytesDone == 2) throw SimulatedCrash();
  };
  {
    auto job = Job(RestoreRequest(target, backup));
    EXPECT_THROW(job->Run(), SimulatedCrash);
  }
  sink.onProgress = nullptr;
  std::vector<std::wstring> lines;
  // The settle finds the restore's journal in tmp/state and finishes it from the backup, leaving
  // the tree as it was before the update.
  fw::SettleInterruptedJobs(fw::Utf8ToWide(tmp / "state"),
                            [&](const std::wstring& line) { lines.push_back(line); });
  ExpectLog(lines,
            {"Interrupted restore found: " + target,
             "  The restore had not finished; it was completed from the backup: " + fw::WideToUtf8(backup)});
  EXPECT_EQ(SnapshotTree(target), before);
}

TEST_F(RestoreTest, AnUnsafeBackupIsRefusedBeforeAnythingIsTouched) {
  const std::string target = MakeInstallation();
  const auto before = SnapshotTree(target);
  // Placed in the target's -Backup sibling folder under a Backup- name so ListBackups finds it;
  // the ../ entry points outside the target.
  WriteFile(target + "-Backup/Backup-240101000000.zip",
            BuildZip({ZipFile("Quarrix", "x", 0755), ZipFile("../escape.txt", "x")}));
  const std::wstring backup = fw::ListBackups(fw::Utf8ToWide(target)).at(0).path;
  EXPECT_FALSE(Job(RestoreRequest(target, backup))->Run());
  // Only the last two lines are compared; the tree snapshot below shows that the unsafe entry was
  // refused before any file changed.
  ExpectLog({sink.log.end() - 2, sink.log.end()},
            {"Error: Unsafe path in zip entry: ../escape.txt", "The operation did not complete."});
  EXPECT_EQ(SnapshotTree(target), before);
}

}  // namespace
}  // namespace fwtest
