// A job that fails after its first write takes the folder back at once, and
// what would make it fail half-way is found before anything is written.

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "archive/zip_fixture.h"
#include "common/text.h"
#include "jobs/apply_journal.h"
#include "jobs/folder_lock.h"
#include "safe_job_fixture.h"

namespace fwtest {
namespace {

class RollbackTest : public SafeJobFixture {
 protected:
  void TearDown() override {
    // Mounts are detached newest first, so a mount made on top of an earlier one comes off before
    // it. MNT_DETACH lets the unmount go ahead even while something in it is still open, so the
    // mounts are gone before the base fixture's teardown runs.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    SafeJobFixture::TearDown();
  }

  // A tmpfs of the given size at tmp/name; false when this user may not mount.
  bool MountSmallDisk(const std::string& name, std::size_t bytes) {
    const std::string at = tmp / name;
    std::filesystem::create_directories(at);
    // tmpfs takes its byte limit from the size option. For example, 8u << 20 gives "size=8388608".
    const std::string options = "size=" + std::to_string(bytes);
    // Without the right to mount, this fails and returns false, so the caller can skip the test
    // instead of failing it.
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounts.push_back(at);
    // The path is recorded only after a successful mount, so TearDown never detaches something
    // this fixture did not mount.
    return true;
  }

  // Makes the folder read-only for everyone, root included (a read-only bind
  // mount), or for this user alone when it may not mount; false when neither works.
  bool MakeReadOnly(const std::string& folder) {
    // A bind mount of the folder onto itself comes first, and a separate remount then makes it
    // read-only. The bind is recorded before the remount, so TearDown detaches it even when the
    // remount fails.
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0) {
      mounts.push_back(folder);
      return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    // Root is not stopped by mode bits, so once mounting has failed there is no way left to make
    // the folder read-only for root.
    if (::geteuid() == 0) return false;
    // Mode 0555 takes away write permission for everyone, and that only holds back a user who is
    // not root.
    std::filesystem::permissions(folder, std::filesystem::perms(0555));
    return true;
  }

  // Mount points in the order they were made. The table test detaches and clears them after each
  // row, and TearDown detaches whatever is left.
  std::vector<std::string> mounts;
};

// Every line of the log that starts with the text.
std::vector<std::wstring> LinesStartingWith(const std::vector<std::wstring>& log, const std::wstring& start) {
  // Lines keep their log order, and the result is empty when no line matches.
  std::vector<std::wstring> lines;
  for (const std::wstring& line : log) {
    if (line.starts_with(start)) lines.push_back(line);
  }
  return lines;
}

// The journal the job keeps for a folder lies under the state folder and is named from FolderKey
// of that folder. The paths go through wide strings because those functions take them. If this
// file still exists, a job is left unsettled.
std::string Journal(const std::string& stateFolder, const std::string& folder) {
  return fw::WideToUtf8(
      fw::JournalPathForKey(fw::Utf8ToWide(stateFolder), fw::FolderKey(fw::Utf8ToWide(folder))));
}

// An update that stops with an error part-way through its files.
struct FailureCase {
  const char* name;
  bool readOnlyData;  // data/ cannot be written to
  // When true, the damaged entry goes into a separate resources package, so the whole application
  // package is applied before the failure.
  bool brokenLaterPackage;
  const char* rolledBack;  // the rollback's count line
};

TEST_F(RollbackTest, UpdateFailingAfterItsFirstWriteIsUndoneAtOnce) {
  const FailureCase cases[] = {
      {"damaged entry late in the package", false, false,
       "  Rolled back: 2 file(s) restored, 3 new file(s) removed; the installation is as it was before the "
       "update."},
      {"damaged later package after the first was applied", false, true,
       "  Rolled back: 2 file(s) restored, 4 new file(s) removed; the installation is as it was before the "
       "update."},
      {"a folder it cannot write to", true, false,
       "  Rolled back: 1 file(s) restored, 2 new file(s) removed; the installation is as it was before the "
       "update."},
  };
  for (const FailureCase& row : cases) {
    SCOPED_TRACE(row.name);
    // The previous row's installation and backup are removed, so each row starts from a new
    // installation and no earlier backup folder is left in the way.
    std::filesystem::remove_all(tmp / "Quarrix");
    std::filesystem::remove_all(tmp / "Quarrix-Backup");
    const std::string target = MakeInstallation();
    // GTEST_SKIP inside the loop ends the whole test, so the rows after this one are skipped too.
    if (row.readOnlyData && !MakeReadOnly(target + "/data")) GTEST_SKIP() << "cannot make a read-only folder";
    const auto before = SnapshotTree(target);

    RawZipEntry damaged = ZipFile("zz/late.bin", NoiseBytes(5000, 9));
    // The stored CRC no longer matches the data, so extraction fails only when it reaches this
    // entry. The entry is placed after the good files, so they are written first.
    damaged.storedCrc = 1;
    const std::vector<RawZipEntry> good = {
        ZipFile("Quarrix", "#!/bin/sh\necho new\n", 0755), ZipFile("plugins/one.so", NoiseBytes(20000, 1)),
        ZipFile("plugins/two.so", NoiseBytes(20000, 2)), ZipFile("data/a.txt", "new a"),
        ZipFile("data/new.txt", "new file")};
    std::vector<RawZipEntry> application = good;
    fw::JobRequest request = BaseRequest(fw::JobKind::Update, target);
    // In this case the application package stays whole, and the resources package holds a good
    // entry followed by the damaged one.
    if (row.brokenLaterPackage) {
      request.hasResources = true;
      request.resources =
          PublishBytes("Quarrix/resource/V5", kResName, BuildZip({ZipFile("res/first.dat", "r"), damaged}));
    } else {
      application.push_back(damaged);
    }
    request.application = PublishBytes("Quarrix/app/V5/main", kAppName, BuildZip(application));

    // The log is cleared so that the five-line check below sees only this row's job.
    sink.log.clear();
    auto job = MakeSafeJob(request);
    EXPECT_FALSE(job->Run());
    const std::string backup = fw::WideToUtf8(job->backupPath);
    // The last five lines are checked, with the failure's own detail left open.
    ExpectLog(
        {sink.log.end() - 5, sink.log.end()},
        {"  Error: Failed to extract: <any>", "You can restore the previous state from the backup: " + backup,
         "Rolling back the update from the backup...", row.rolledBack, "The operation did not complete."});
    // Taken together, these three checks show the rollback finished inside the job itself. The
    // tree is unchanged, no journal is left, and a later settle pass has nothing to do.
    EXPECT_EQ(SnapshotTree(target), before);
    EXPECT_FALSE(std::filesystem::exists(Journal(stateFolder, target))) << "nothing is left to settle";
    EXPECT_TRUE(Settle().empty());
    // The read-only bind is removed before the next row, so that row's remove_all can delete
    // data/. The list is cleared so TearDown does not detach the mounts again.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    mounts.clear();
  }
}

// The disk fills up (another program writes) while the update extracts.
TEST_F(RollbackTest, DiskFillingUpDuringTheUpdateGivesTheOldTreeBack) {
  // 8u << 20 is 8,388,608 bytes. That leaves room for the old tree and the backup, but not for the
  // filler as well.
  if (!MountSmallDisk("disk", 8u << 20)) GTEST_SKIP() << "cannot mount a small file system here";
  // The filler is on the same tmpfs, so every byte it takes is a byte the update cannot use.
  const std::string filler = tmp / "disk/other-program.dat";
  // Writes until the file system is full, as another program might, then
  // gives back `leave` bytes.
  const auto fillTheDisk = [&](std::uintmax_t leave) {
    // The file is opened in append mode, so each call makes the same file bigger.
    std::FILE* file = std::fopen(filler.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    const std::string block(16 * 1024, 'x');
    // Each 16 KiB block is flushed right away, so a full disk stops the loop at that block instead
    // of only surfacing when the file is closed.
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size() && std::fflush(file) == 0) {
    }
    std::fclose(file);
    const std::uintmax_t size = std::filesystem::file_size(filler);
    // The file is cut back so the disk gets `leave` bytes free again. For example, with leave =
    // 51,200 and a size of 8,000,000, the file becomes 7,948,800 bytes. A file smaller than
    // `leave` is cut to 0.
    std::filesystem::resize_file(filler, size > leave ? size - leave : 0);
  };
  struct HookedSink : RecordingSink {
    std::function<void(const std::wstring&)> onLog;
    // The line is recorded before the hook runs, and the hook runs inside the job's own call. So
    // the disk is filled at exactly that point in the job.
    void OnLog(const std::wstring& line) override {
      RecordingSink::OnLog(line);
      if (onLog) onLog(line);
    }
  };

  for (const bool freedInTime : {true, false}) {
    SCOPED_TRACE(freedInTime ? "the other program frees its space" : "the disk stays full");
    std::filesystem::remove_all(tmp / "disk/Quarrix");
    std::filesystem::remove_all(tmp / "disk/Quarrix-Backup");
    // The filler is removed so that each row starts with the disk's space free.
    std::filesystem::remove(filler);
    const std::string target = tmp / "disk/Quarrix";
    WriteFile(target + "/Quarrix", "#!/bin/sh\necho old\n", 0755);
    WriteFile(target + "/data/big.bin", NoiseBytes(1 << 20, 4));
    // No package holds this file, so the rollback must keep it as it is.
    WriteFile(target + "/notes.txt", "the user's own");
    const auto before = SnapshotTree(target);

    fw::JobRequest request = BaseRequest(fw::JobKind::Update, target);
    // The four plugins come to 1,600,000 bytes, far more than the 50 KiB left once extraction
    // begins.
    request.application = Publish("Quarrix/app/V5/main", kAppName,
                                  {{"Quarrix", "#!/bin/sh\necho new\n", 0755},
                                   {"data/big.bin", "now small"},
                                   {"plugins/one.so", NoiseBytes(400000, 1)},
                                   {"plugins/two.so", NoiseBytes(400000, 2)},
                                   {"plugins/three.so", NoiseBytes(400000, 3)},
                                   {"plugins/four.so", NoiseBytes(400000, 5)}});
    HookedSink hooked;
    hooked.onLog = [&](const std::wstring& line) {
      // Extraction begins with almost no room; the rollback begins with the
      // room given back, or with none at all.
      if (line == L"  Application extracting: " + fw::Utf8ToWide(kAppName)) fillTheDisk(50 * 1024);
      if (line == L"Rolling back the update from the backup...") {
        std::filesystem::remove(filler);
        // All the space is given back first, and then, in the stays-full row, the disk is filled
        // again to nothing, so the rollback meets a full disk.
        if (!freedInTime) fillTheDisk(0);
      }
    };
    auto job = MakeSafeJob(request);
    // The sink is replaced after the job is made, so these lines go to `hooked` and the fixture's
    // sink.log stays out of this test.
    job->sink = &hooked;
    EXPECT_FALSE(job->Run());
    const std::vector<std::wstring> errors = LinesStartingWith(hooked.log, L"  Error: Failed to extract: ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(L"No space left on device"), std::wstring::npos) << fw::WideToUtf8(errors[0]);

    // Which entry the full disk stops first depends on the two staging
    // threads: when it is one before big.bin took its place, nothing needs
    // the room and the rollback finishes at once even on the full disk.
    const bool rollbackNeededRoom =
        std::find(hooked.log.begin(), hooked.log.end(), L"  The next start of Fetchwell tries again.") !=
        hooked.log.end();
    if (freedInTime || !rollbackNeededRoom) {
      ExpectLog({hooked.log.end() - 3, hooked.log.end()},
                {"Rolling back the update from the backup...", "  Rolled back: <num> file(s) restored, <any>",
                 "The operation did not complete."});
      EXPECT_EQ(SnapshotTree(target), before);
      EXPECT_FALSE(std::filesystem::exists(Journal(stateFolder, target)));
      // The remaining checks apply only when the rollback could not finish.
      continue;
    }
    // Still full: the record stays, and the next start with room again finishes the job.
    ExpectLog({hooked.log.end() - 4, hooked.log.end()},
              {"Rolling back the update from the backup...", "  Error: the rollback could not finish - <any>",
               "  The next start of Fetchwell tries again.", "The operation did not complete."});
    EXPECT_TRUE(std::filesystem::exists(Journal(stateFolder, target)));
    // While the disk is still full, the first settle pass fails and keeps the record.
    ExpectLog(Settle(), {"Interrupted update found: " + target,
                         "  Error: the interrupted update could not be settled - <any>",
                         "You can restore the previous state from the backup: <any>",
                         "  Its record is kept: the next start of Fetchwell tries again."});
    // Once the space is freed, the next settle pass restores the old tree and removes the journal.
    std::filesystem::remove(filler);
    ExpectLog(Settle(), {"Interrupted update found: " + target,
                         "  The update had not finished writing its files; the previous installation was "
                         "restored from the backup: <any>"});
    EXPECT_EQ(SnapshotTree(target), before);
    EXPECT_FALSE(std::filesystem::exists(Journal(stateFolder, target)));
  }
}

// What would stop the packages half-way is refused before the program is
// closed, before the backup and before the first write.
struct ClashCase {
  const char* name;
  std::vector<ZipItem> application;
  std::vector<ZipItem> resources;  // none when empty
  // "link" puts a directory symlink at plugins, and any other text leaves the installation as
  // MakeInstallation made it.
  const char* prepare;             // what stands in the installation: "folder", "link" or ""
  std::string error;
};

TEST_F(RollbackTest, ClashesAndOverlongNamesAreFoundBeforeTheFirstWrite) {
  // At 256 bytes, the name is one byte over the 255-byte name limit of the usual Linux file
  // systems.
  const std::string longName(256, 'n');
  const ClashCase cases[] = {
      {"a file and a folder of one name in a package",
       {{"Quarrix", "x", 0755}, {"lib", "a file"}, {"lib/libq.so", "a file below it"}},
       {},
       "",
       "  Error: the packages hold lib both as a file and as a folder"},
      {"a file in one package, a folder in the next",
       {{"Quarrix", "x", 0755}, {"res", "a file"}},
       {{"res/shared.dat", "r"}},
       "",
       "  Error: the packages hold res both as a file and as a folder"},
      {"a file where the installation has a folder",
       {{"Quarrix", "x", 0755}, {"data", "a file"}},
       {},
       "",
       "  Error: the packages would replace the folder data with a file"},
      {"a folder where the installation has a file",
       {{"Quarrix", "x", 0755}, {"notes.txt/readme", "r"}},
       {},
       "",
       "  Error: the packages would replace the file notes.txt with a folder"},
      {"a link where the packages need a folder",
       {{"Quarrix", "x", 0755}, {"plugins/one.so", "p"}},
       {},
       "link",
       "  Error: the installation holds a link or a special file where the packages need the folder plugins"},
      {"a name longer than the file system allows",
       {{"Quarrix", "x", 0755}, {"docs/" + longName, "d"}},
       {},
       "",
       "  Error: a name is too long for the file system: docs/" + longName},
  };
  for (const ClashCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(tmp / "Quarrix");
    std::filesystem::remove_all(tmp / "elsewhere");
    const std::string target = MakeInstallation();
    if (std::string(row.prepare) == "link") {
      std::filesystem::create_directories(tmp / "elsewhere");
      // The link points outside the installation, so a write that followed it would land in
      // tmp/elsewhere. The last check in the loop looks for that.
      std::filesystem::create_directory_symlink(tmp / "elsewhere", target + "/plugins");
    }
    const auto before = SnapshotTree(target);
    fw::JobRequest request = BaseRequest(fw::JobKind::Update, target);
    request.application = Publish("Quarrix/app/V5/main", kAppName, row.application);
    if (!row.resources.empty()) {
      request.hasResources = true;
      request.resources = Publish("Quarrix/resource/V5", kResName, row.resources);
    }
    sink.log.clear();
    EXPECT_FALSE(MakeSafeJob(request)->Run());
    ExpectLog({sink.log.end() - 2, sink.log.end()}, {row.error, "The operation did not complete."});
    // Progress headers start with "[". The last one naming a download step shows the job was
    // refused before it went any further.
    EXPECT_TRUE(LinesStartingWith(sink.log, L"[").back().find(L"Download") != std::wstring::npos)
        << "refused while downloading, before the program is closed";
    EXPECT_EQ(SnapshotTree(target), before);
    // No backup folder is made, because the refusal comes before the backup.
    EXPECT_FALSE(std::filesystem::exists(target + "-Backup"));
    EXPECT_TRUE(!std::filesystem::exists(tmp / "elsewhere") || std::filesystem::is_empty(tmp / "elsewhere"));
  }
}

}  // namespace
}  // namespace fwtest
