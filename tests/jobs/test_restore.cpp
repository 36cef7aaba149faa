// Restoring a backup: the folder becomes exactly what the backup holds.

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "archive/zip_fixture.h"
#include "common/text.h"
#include "job_fixture.h"
#include "jobs/backups.h"
#include "jobs/journal_settle.h"

namespace fwtest {
namespace {

struct SimulatedCrash : std::runtime_error {
  SimulatedCrash() : std::runtime_error("crash") {}
};

class RestoreTest : public JobFixture {
 protected:
  std::unique_ptr<fw::UpdateJob> Job(const fw::JobRequest& request) {
    auto job = MakeJob(request);
    job->environment.stateFolder = fw::Utf8ToWide(tmp / "state");
    return job;
  }
  std::string MakeInstallation() {
    const std::string target = tmp / "Quarrix";
    WriteFile(target + "/Quarrix", "#!/bin/sh\necho old\n", 0755);
    WriteFile(target + "/data/a.txt", "old a", 0600);
    WriteFile(target + "/data/shared.txt", "old shared", 0640);
    WriteFile(target + "/notes.txt", "the user's own");
    std::filesystem::create_directories(target + "/empty");
    std::filesystem::permissions(target + "/data", std::filesystem::perms(0750));
    return target;
  }
  fw::JobRequest UpdateRequest(const std::string& target) {
    fw::JobRequest request = BaseRequest(fw::JobKind::Update, target);
    request.application = Publish("Quarrix/app/V5/main", "Quarrix_20240315.zip",
                                  {{"Quarrix", "#!/bin/sh\necho new\n", 0755},
                                   {"data/a.txt", "new a"},
                                   {"plugins/one.so", NoiseBytes(30000, 1)},
                                   {"plugins/deep/two.so", NoiseBytes(30000, 2)}});
    return request;
  }
  fw::JobRequest RestoreRequest(const std::string& target, const std::wstring& backup) {
    fw::JobRequest request = BaseRequest(fw::JobKind::Restore, target);
    request.restoreFrom = backup;
    return request;
  }
  // Updates the folder, then restores its backup until the process dies
  // half-way through the restore's writes; returns the backup.
  std::wstring UpdateThenDieRestoring(const std::string& target) {
    EXPECT_TRUE(Job(UpdateRequest(target))->Run());
    const std::wstring backup = fw::ListBackups(fw::Utf8ToWide(target)).at(0).path;
    sink.onProgress = [](const fw::JobProgress& progress) {
      if (progress.text == L"Restore - Backup" && progress.bytesDone == 2) throw SimulatedCrash();
    };
    {
      auto job = Job(RestoreRequest(target, backup));
      EXPECT_THROW(job->Run(), SimulatedCrash);
    }
    sink.onProgress = nullptr;
    return backup;
  }
};

TEST_F(RestoreTest, UpdateThenRestoreGivesTheOldTreeBitForBitWithModes) {
  const std::string target = MakeInstallation();
  const auto before = SnapshotTree(target);
  ASSERT_TRUE(Job(UpdateRequest(target))->Run());
  WriteFile(target + "/made-after.txt", "a file made after the update");
  const auto afterUpdate = SnapshotTree(target);
  ASSERT_NE(afterUpdate, before);

  const std::vector<fw::BackupInfo> backups = fw::ListBackups(fw::Utf8ToWide(target + "/"));
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(backups[0].name.starts_with(L"Backup-"));
  EXPECT_GT(backups[0].size, 0u);
  EXPECT_EQ(backups[0].madeAt.size(), 19u);

  sink = RecordingSink();
  ASSERT_TRUE(Job(RestoreRequest(target, backups[0].path))->Run());
  ExpectLog(sink.log, {"Restore started - <ts>", "  Product : Quarrix Designer V5", "  Target  : " + target,
                       "  Backup  : " + fw::WideToUtf8(backups[0].path), "[1/3] Close running program",
                       "  No running program", "[2/3] Backup", "  Location: <any>",
                       "  Backup complete (<any>)", "[3/3] Restore",
                       // The update's files, its updater copy and record, and the file made after it.
                       "  Restored 4 file(s); removed 5 file(s) that the backup does not hold", "Done"});
  EXPECT_EQ(SnapshotTree(target), before);

  // What the restore replaced was backed up first (with the update's record
  // in it): restoring that backup undoes the restore.
  std::vector<fw::BackupInfo> now = fw::ListBackups(fw::Utf8ToWide(target));
  fw::ReadBackupBuilds(now);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[1].path, backups[0].path);
  EXPECT_EQ(now[1].build, L"");
  EXPECT_NE(now[0].build, L"");
  ASSERT_TRUE(Job(RestoreRequest(target, now[0].path))->Run());
  EXPECT_EQ(SnapshotTree(target), afterUpdate);
}

TEST_F(RestoreTest, RestoreDyingHalfWayIsFinishedAtTheNextStart) {
  const std::string target = MakeInstallation();
  const auto before = SnapshotTree(target);
  const std::wstring backup = UpdateThenDieRestoring(target);
  // Half-way the folder names no build: the update's record went first, and
  // a record comes back only after every other file.
  ASSERT_TRUE(std::filesystem::exists(target + "/Quarrix"));
  EXPECT_FALSE(std::filesystem::exists(target + "/.fetchwell-installed"));
  std::vector<std::wstring> lines;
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
  WriteFile(target + "-Backup/Backup-240101000000.zip",
            BuildZip({ZipFile("Quarrix", "x", 0755), ZipFile("../escape.txt", "x")}));
  const std::wstring backup = fw::ListBackups(fw::Utf8ToWide(target)).at(0).path;
  EXPECT_FALSE(Job(RestoreRequest(target, backup))->Run());
  ExpectLog({sink.log.end() - 2, sink.log.end()},
            {"Error: Unsafe path in zip entry: ../escape.txt", "The operation did not complete."});
  EXPECT_EQ(SnapshotTree(target), before);
}

// A backup whose last entry is damaged is read through before the first
// write: refused with the entry named, the old tree untouched, no backup of
// it made and no journal left.
TEST_F(RestoreTest, ADamagedBackupIsRefusedBeforeTheFirstWrite) {
  const std::string target = MakeInstallation();
  RawZipEntry last = ZipFile("notes.txt", "the backup's notes");
  last.storedCrc = 0x12345678;
  WriteFile(target + "-Backup/Backup-240101000000.zip",
            BuildZip({ZipFile("Quarrix", "#!/bin/sh\necho older\n", 0755), ZipFile("data/a.txt", "older a"),
                      last}));
  const auto before = SnapshotTree(target);
  const auto backupsBefore = SnapshotTree(target + "-Backup");
  const std::wstring backup = fw::ListBackups(fw::Utf8ToWide(target)).at(0).path;
  EXPECT_FALSE(Job(RestoreRequest(target, backup))->Run());
  ExpectLog(
      {sink.log.end() - 2, sink.log.end()},
      {"Error: the backup is damaged and cannot be restored - Failed to read notes.txt - its data does not "
       "match its record",
       "The operation did not complete."});
  EXPECT_EQ(SnapshotTree(target), before);
  EXPECT_EQ(SnapshotTree(target + "-Backup"), backupsBefore);
  EXPECT_FALSE(std::filesystem::exists(tmp / "state/journals"));
}

// A restore interrupted half-way whose backup was damaged since: the next
// start says it cannot finish it and does not promise another try.
TEST_F(RestoreTest, AnInterruptedRestoreWhoseBackupBrokeIsNotPromisedAgain) {
  const std::string target = MakeInstallation();
  const std::wstring backup = UpdateThenDieRestoring(target);
  // Its last stored entry's data, changed in place: the CRC no longer holds.
  std::string bytes = ReadFile(fw::WideToUtf8(backup));
  const auto at = bytes.rfind("the user's own");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'T';
  WriteFile(fw::WideToUtf8(backup), bytes);
  std::vector<std::wstring> lines;
  const auto settle = [&] {
    lines.clear();
    fw::SettleInterruptedJobs(fw::Utf8ToWide(tmp / "state"),
                              [&](const std::wstring& line) { lines.push_back(line); });
  };
  settle();
  ExpectLog(lines,
            {"Interrupted restore found: " + target,
             "  Error: the interrupted restore cannot be finished - its backup is damaged: Failed to read "
             "notes.txt - its data does not match its record"});
  settle();
  EXPECT_TRUE(lines.empty());
}

// Whoever made the backup beside the folder, and whoever could have changed
// it: what it asks for, the restore grants without group or other write.
TEST_F(RestoreTest, ARestoreNeverGrantsGroupOrOtherWrite) {
  const std::string target = MakeInstallation();
  RawZipEntry shared = ZipFolder("shared/");
  shared.externalAttributes = (040777u << 16) | 0x10;
  WriteFile(target + "-Backup/Backup-240101000000.zip",
            BuildZip({ZipFile("Quarrix", "#!/bin/sh\n", 0777), shared, ZipFile("shared/notes.txt", "x", 0666),
                      ZipFile("licence.dat", "x", 0600)}),
            0644);
  const std::wstring backup = fw::ListBackups(fw::Utf8ToWide(target)).at(0).path;
  ASSERT_TRUE(Job(RestoreRequest(target, backup))->Run());
  EXPECT_EQ(FileMode(target + "/Quarrix"), 0755u);
  EXPECT_EQ(FileMode(target + "/shared"), 0755u);
  EXPECT_EQ(FileMode(target + "/shared/notes.txt"), 0644u);
  EXPECT_EQ(FileMode(target + "/licence.dat"), 0600u);
}

// Names are bytes: an install, an update and a restore of a folder whose
// name is not valid UTF-8, holding such files, touch exactly those names
// and never a look-alike folder; the log shows the bytes as "\xFF".
TEST_F(RestoreTest, NamesThatAreNotUtf8StayTheirOwnBytes) {
  const std::string target = tmp / "apps/Quarrix\xFF";
  fw::JobRequest install = BaseRequest(fw::JobKind::Install, target);
  install.application = Publish("Quarrix/app/V5/main", "Quarrix_20240301.zip",
                                {{"Quarrix", "#!/bin/sh\necho old\n", 0755}, {"data/a.txt", "old a"}});
  ASSERT_TRUE(Job(install)->Run());
  EXPECT_TRUE(std::find(sink.log.begin(), sink.log.end(),
                        L"  Folder created: " + fw::Utf8ToWide(tmp / "apps/Quarrix\\xFF")) != sink.log.end());
  WriteFile(target +
                "/licen\xE7"
                "e.dat",
            "the user's licence", 0600);
  WriteFile(target + "/d\xE9j\xE0/vu.txt", "in a folder of a Latin-1 name");
  const auto before = SnapshotTree(target);

  sink = RecordingSink();
  ASSERT_TRUE(Job(UpdateRequest(target))->Run());
  EXPECT_EQ(ReadFile(target + "/data/a.txt"), "new a");
  EXPECT_EQ(ReadFile(target + "/licen\xE7"
                              "e.dat"),
            "the user's licence");
  const std::vector<fw::BackupInfo> backups = fw::ListBackups(fw::SystemBytesToWide(target));
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(fw::WideToSystemBytes(backups[0].path).rfind(target + "-Backup/Backup-", 0), 0u);

  sink = RecordingSink();
  ASSERT_TRUE(Job(RestoreRequest(target, backups[0].path))->Run());
  EXPECT_EQ(SnapshotTree(target), before);
  std::vector<std::string> apps;
  for (const auto& item : std::filesystem::directory_iterator(tmp / "apps"))
    apps.push_back(item.path().filename());
  std::sort(apps.begin(), apps.end());
  EXPECT_EQ(apps, (std::vector<std::string>{"Quarrix\xFF", "Quarrix\xFF-Backup"}));
  for (const std::wstring& line : sink.log) EXPECT_FALSE(fw::HoldsRawBytes(line)) << fw::WideToUtf8(line);
}

}  // namespace
}  // namespace fwtest
