// The settle at start-up obeys only journals Fetchwell could have written
// for their folder: anything else is set aside and changes nothing, above
// all nothing outside the installation.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>

#include "archive/zip_fixture.h"
#include "common/folder_tree.h"
#include "common/text.h"
#include "jobs/apply_journal.h"
#include "jobs/folder_lock.h"
#include "safe_job_fixture.h"

namespace fwtest {
namespace {

// Runs the start-up settle on journals planted in the state folder. The helpers are public because
// the planting lambdas receive the fixture by reference and call them.
class HostileJournalTest : public SafeJobFixture {
 public:  // the cases' planting functions use them
  // Journals are stored under the state folder by the key of the folder's path, so this is the
  // path a settle looks up for that folder.
  std::string JournalPath(const std::string& folder) const {
    return fw::WideToUtf8(
        fw::JournalPathForKey(fw::Utf8ToWide(stateFolder), fw::FolderKey(fw::Utf8ToWide(folder))));
  }

  // A journal as an interrupted update of `folder` would have left it.
  fw::ApplyJournal UpdateJournal(const std::string& folder) const {
    // Starts from an Update journal in the Applying phase, with the backup folder set to
    // "<folder>-Backup". Each case then spoils this journal in one field.
    fw::ApplyJournal journal;
    journal.kind = fw::JournalKind::Update;
    journal.phase = fw::JournalPhase::Applying;
    journal.folder = fw::Utf8ToWide(folder);
    journal.backupFolder = fw::Utf8ToWide(folder + "-Backup");
    return journal;
  }

  // The assert inside this void helper returns only from the helper, not from the planting lambda
  // or the test loop.
  void Write(const std::string& path, const fw::ApplyJournal& journal) {
    std::wstring error;
    ASSERT_TRUE(fw::WriteJournal(fw::Utf8ToWide(path), journal, error)) << fw::WideToUtf8(error);
  }
};

// A journal planted for the installation (or in its place), and what must survive it.
struct HostileCase {
  const char* name;
  // Plants the journal; gets the installation and a folder of the user's outside it.
  std::function<void(HostileJournalTest&, const std::string& target, const std::string& victim)> plant;
  // Where the expected reason holds <any>, that part is the temporary path, which differs on every
  // run.
  const char* reason;  // the end of the set-aside line
};

TEST_F(HostileJournalTest, JournalsThatFailACheckAreSetAsideAndChangeNothing) {
  const std::vector<HostileCase> cases = {
      {"a created file above the folder",
       [](HostileJournalTest& t, const std::string& target, const std::string&) {
         fw::ApplyJournal journal = t.UpdateJournal(target);
         // A relative name that climbs two levels out of the installation through "..".
         journal.createdFiles = {L"data/../../victim/precious.txt"};
         t.Write(t.JournalPath(target), journal);
       },
       "it names a path outside its folder: data/../../victim/precious.txt"},
      {"a created folder given as an absolute path",
       [](HostileJournalTest& t, const std::string& target, const std::string& victim) {
         fw::ApplyJournal journal = t.UpdateJournal(target);
         journal.createdFolders = {fw::Utf8ToWide(victim)};
         t.Write(t.JournalPath(target), journal);
       },
       "it names a path outside its folder: <any>/victim"},
      {"an install journal naming another folder than its key's",
       [](HostileJournalTest& t, const std::string& target, const std::string& victim) {
         // The journal is written under the target's key but names the victim folder. An install
         // journal whose folder did not exist before would remove its created files there.
         fw::ApplyJournal journal = t.UpdateJournal(victim);
         journal.kind = fw::JournalKind::Install;
         journal.folderExisted = false;
         journal.createdFiles = {L"precious.txt"};
         t.Write(t.JournalPath(target), journal);
       },
       "its folder is not the folder it was written for (moved, or replaced by a link)"},
      {"the installation replaced by a link after a killed install",
       [](HostileJournalTest& t, const std::string& target, const std::string& victim) {
         fw::ApplyJournal journal = t.UpdateJournal(target);
         journal.kind = fw::JournalKind::Install;
         // folderExisted is true, and the journal's path was computed from the real folder before
         // that folder is swapped for a link to the victim.
         journal.folderExisted = true;
         journal.createdFiles = {L"precious.txt"};
         t.Write(t.JournalPath(target), journal);
         std::filesystem::remove_all(target);
         std::filesystem::create_directory_symlink(victim, target);
       },
       "its folder is not the folder it was written for (moved, or replaced by a link)"},
      {"a package outside Fetchwell's folders",
       [](HostileJournalTest& t, const std::string& target, const std::string& victim) {
         fw::ApplyJournal journal = t.UpdateJournal(target);
         const std::string package = victim + "/evil.zip";
         // The planted package holds an executable script under the product's name, which applying
         // the package would install.
         WriteZip(package, {ZipFile("Quarrix", "#!/bin/sh\necho evil\n", 0755)});
         fw::JournalPackage planted;
         planted.path = fw::Utf8ToWide(package);
         // The package's real size and time are recorded, so its location is the only thing left
         // to fail the check.
         fw::GetFileStamp(planted.path, planted.size, planted.modifiedTime);
         journal.packages = {planted};
         t.Write(t.JournalPath(target), journal);
       },
       "it names a package outside Fetchwell's download folders: <any>/victim/evil.zip"},
      {"an updater that is not Fetchwell",
       [](HostileJournalTest& t, const std::string& target, const std::string& victim) {
         fw::ApplyJournal journal = t.UpdateJournal(target);
         // In the Applied phase the settle would copy the updater from updaterSource, which here
         // is a user's file.
         journal.phase = fw::JournalPhase::Applied;
         journal.updaterSource = fw::Utf8ToWide(victim + "/precious.txt");
         t.Write(t.JournalPath(target), journal);
       },
       "it names an updater that is not Fetchwell's own: <any>/victim/precious.txt"},
      {"a backup that is not beside the folder",
       [](HostileJournalTest& t, const std::string& target, const std::string& victim) {
         fw::ApplyJournal journal = t.UpdateJournal(target);
         WriteZip(victim + "/backup.zip", {ZipFile("Quarrix", "#!/bin/sh\necho evil\n", 0755)});
         journal.backupPath = fw::Utf8ToWide(victim + "/backup.zip");
         // A replaced file makes a rollback extract from the named backup.
         journal.replacedFiles = {L"Quarrix"};
         t.Write(t.JournalPath(target), journal);
       },
       "its backup is not in the backup folder beside its folder: <any>/victim/backup.zip"},
      {"a backup folder elsewhere",
       [](HostileJournalTest& t, const std::string& target, const std::string& victim) {
         fw::ApplyJournal journal = t.UpdateJournal(target);
         journal.backupFolder = fw::Utf8ToWide(victim);
         t.Write(t.JournalPath(target), journal);
       },
       "its backup folder is not the one beside its folder: <any>/victim"},
      {"a staged file that is an installed one",
       [](HostileJournalTest& t, const std::string& target, const std::string&) {
         fw::ApplyJournal journal = t.UpdateJournal(target);
         journal.phase = fw::JournalPhase::Preparing;
         // The staged name is an installed file, so cleaning up staged files would delete the
         // executable.
         journal.stagedFiles = {L"Quarrix"};
         t.Write(t.JournalPath(target), journal);
       },
       "it names a staged file that is not temporary: Quarrix"},
      {"a staged file above the folder",
       [](HostileJournalTest& t, const std::string& target, const std::string& victim) {
         // The user's file is given a temporary's name, so only the ".." in its path is left to
         // refuse it.
         WriteFile(victim + "/.fw-0123456789abcdef.tmp", "the user's, whatever its name");
         fw::ApplyJournal journal = t.UpdateJournal(target);
         journal.phase = fw::JournalPhase::Preparing;
         journal.stagedFiles = {L"../victim/.fw-0123456789abcdef.tmp"};
         t.Write(t.JournalPath(target), journal);
       },
       "it names a path outside its folder: ../victim/.fw-0123456789abcdef.tmp"},
      {"not a journal at all",
       [](HostileJournalTest& t, const std::string& target, const std::string&) {
         WriteFile(t.JournalPath(target), "rm -rf /\n");
       },
       "Not a journal: <any>"},
      {"a FIFO where a journal would be",
       [](HostileJournalTest& t, const std::string& target, const std::string&) {
         std::filesystem::create_directories(std::filesystem::path(t.JournalPath(target)).parent_path());
         // Opening a FIFO for reading blocks until a writer appears; the watchdog below provides
         // that writer.
         ASSERT_EQ(::mkfifo(t.JournalPath(target).c_str(), 0600), 0);
       },
       "it cannot be read as a file"},
  };
  for (const HostileCase& row : cases) {
    SCOPED_TRACE(row.name);
    // Each case starts clean. The link case leaves a link in place of the installation, and the
    // state folder still holds the previous case's ".rejected" file.
    std::filesystem::remove_all(tmp / "Quarrix");
    std::filesystem::remove_all(tmp / "victim");
    std::filesystem::remove_all(stateFolder);
    const std::string target = MakeInstallation();
    const std::string victim = tmp / "victim";
    WriteFile(victim + "/precious.txt", "the user's own, outside the installation");
    WriteFile(victim + "/sub/more.txt", "more");
    // Computed before planting, because the link case removes the folder this key was computed
    // from. The set-aside file is expected under this name.
    const std::string journal = JournalPath(target);  // the key of the folder as it was
    row.plant(*this, target, victim);
    const auto victimBefore = SnapshotTree(victim);
    // Once the installation is a link, walking it would walk the victim. The victim's snapshot
    // stands in for it, and the comparison after the settle is skipped.
    const auto targetBefore = std::filesystem::is_symlink(target) ? victimBefore : SnapshotTree(target);

    // The settle must not block on whatever it finds: a FIFO is opened by the
    // watchdog so that a regression fails instead of hanging.
    auto settled = std::async(std::launch::async, [&] { return Settle(); });
    // After 20 seconds the test records a failure and then unblocks the settle, so a regression
    // fails instead of hanging.
    if (settled.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the settle blocked";
      // Opening the FIFO for writing without blocking lets a settle stuck in opening it for
      // reading go on. The descriptor is closed at once.
      const int fd = ::open(journal.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    const std::vector<std::wstring> lines = settled.get();
    // The journal is renamed to "<journal>.rejected", and the warning gives that name followed by
    // the reason.
    ExpectLog(lines, {"Warning: a record of an interrupted job was set aside and not used: " + journal +
                      ".rejected - " + row.reason});
    EXPECT_EQ(SnapshotTree(victim), victimBefore);
    if (!std::filesystem::is_symlink(target)) {
      EXPECT_EQ(SnapshotTree(target), targetBefore);
    }
    // symlink_status is used so that a FIFO or a link is seen as itself and not followed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(journal)));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(journal + ".rejected")));
    EXPECT_TRUE(Settle().empty()) << "a journal set aside is not looked at again";
  }
}

// Fetchwell's own folders (journals, locks, the download cache) that are
// links are neither listed, cleaned nor written through, by the settle at
// start-up or by a job: what they point to stays exactly as it was, with its
// temporaries, locks and journals, and the job refuses with the reason.
TEST_F(HostileJournalTest, LinkedStateFoldersAreNeverUsed) {
  // Each case links one of the job's own folders to a folder elsewhere, and gives the error line
  // the job must log for that link.
  const struct {
    const char* folder;
    bool inState;  // below the state folder, else the download cache of the test's jobs
    std::function<std::string(const std::string& target)> error;
  } cases[] = {
      {"journals", true,
       [&](const std::string&) {
         return "Error: Cannot write the job's journal: " + stateFolder +
                "/journals is not a folder of Fetchwell's own (a link?)";
       }},
      {"locks", true,
       [&](const std::string& target) {
         // The lock file's path is built from the target's key, the same way the job builds it.
         return "Error: Cannot create the lock file: " +
                fw::WideToUtf8(
                    fw::LockPathForKey(fw::Utf8ToWide(stateFolder), fw::FolderKey(fw::Utf8ToWide(target)))) +
                " - its folder is a symbolic link, which is never followed";
       }},
      {"downloads", false,
       [&](const std::string&) {
         return "  Error: Cannot use the download folder " + tmp.path() +
                "/downloads - it is a symbolic link (or not a folder), which is never followed";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    std::filesystem::remove_all(stateFolder);
    std::filesystem::remove_all(tmp / "downloads");
    // Each case gets its own installation, named after the folder it links.
    const std::string target = MakeInstallation(std::string("Q-") + c.folder);
    const std::string elsewhere = tmp / (std::string("elsewhere-") + c.folder);
    // The folder the link points to holds a file with a temporary's name, a journal under the
    // target's key and a lock file. A settle or job that followed the link would clean up, obey or
    // honour each of them.
    WriteFile(elsewhere + "/.fw-0123456789abcdef.tmp", "a temporary of someone else's");
    WriteFile(elsewhere + "/" + fw::WideToUtf8(fw::FolderKey(fw::Utf8ToWide(target))) + ".journal",
              "not Fetchwell's");
    WriteFile(elsewhere + "/someone.lock", "1\n");
    std::filesystem::create_directories(stateFolder);
    std::filesystem::create_directory_symlink(
        elsewhere, c.inState ? stateFolder + "/" + c.folder : tmp.path() + "/" + c.folder);
    const auto outsideBefore = SnapshotTree(elsewhere);
    const auto targetBefore = SnapshotTree(target);

    // The settle neither reports nor changes anything through the link.
    EXPECT_TRUE(Settle().empty());
    EXPECT_EQ(SnapshotTree(elsewhere), outsideBefore);

    sink = RecordingSink();
    // A fresh sink, so that HasLine and back() see only this job's log.
    auto job = MakeSafeJob(NewBuildRequest(target));
    EXPECT_FALSE(job->Run());
    std::string log;
    // The whole log is joined so that a failed check prints it.
    for (const std::wstring& line : sink.log) log += fw::WideToUtf8(line) + "\n";
    EXPECT_TRUE(HasLine(sink.log, fw::Utf8ToWide(c.error(target)))) << log;
    // After the specific error, the job ends with the generic closing line.
    EXPECT_EQ(fw::WideToUtf8(sink.log.back()), "The operation did not complete.");
    EXPECT_EQ(SnapshotTree(elsewhere), outsideBefore);
    EXPECT_EQ(SnapshotTree(target), targetBefore);
  }
}

}  // namespace
}  // namespace fwtest
