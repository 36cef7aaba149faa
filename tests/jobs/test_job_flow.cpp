// Whole update and install jobs against the real repository server on
// loopback, with real zip packages, compared line by line with the log.

#include <signal.h>
#include <sys/wait.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "archive/zip_fixture.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/work_folder.h"
#include "job_fixture.h"
#include "jobs/process_control.h"
#include "support/child_process.h"
#include "support/wait_until.h"

namespace fwtest {
namespace {

// Package names as published on the test server. The application's name appears in the log's Build
// line.
const std::string kAppName = "Quarrix_20240315_101500_hotfix_2.zip";
const std::string kExtName = "QuarrixExt_20240301.zip";
const std::string kResName = "QuarrixRes_20240310.zip";
// An update first asks for the entry table that moving only the changed entries needs.
const std::string kNoManifest = "  Downloading the whole package: no release manifest is published.";

// Runs whole jobs, through Run or JobWorkerProc, against the fixture's server, and compares the
// sink's log with the expected lines.
class JobFlowTest : public JobFixture {
 protected:
  // An installation of the old build in tmp/Quarrix.
  std::string MakeInstallation() {
    // old.txt must survive an update, and res/shared.dat must be replaced by the resources
    // package.
    const std::string target = tmp / "Quarrix";
    WriteFile(target + "/Quarrix", "old exe", 0755);
    WriteFile(target + "/data/old.txt", "old data");
    WriteFile(target + "/res/shared.dat", "old resources");
    return target;
  }

  // Publishes the application, ext and resources packages. The "hotfix 2" note is added to the
  // Build line after two spaces and a dash.
  fw::JobRequest FullUpdateRequest(const std::string& target) {
    fw::JobRequest request = BaseRequest(fw::JobKind::Update, target);
    request.application =
        Publish("Quarrix/app/V5/main", kAppName,
                {{"Quarrix", "#!/bin/sh\nexit 0\n", 0755}, {"data/new.txt", "new data"}}, "hotfix 2");
    request.hasExt = true;
    request.ext = Publish("Quarrix/app/V5/ext", kExtName, {{"ext/plugin.so", "plugin", 0755}});
    request.hasResources = true;
    request.resources = Publish("Quarrix/resource/V5", kResName, {{"res/shared.dat", "new resources"}});
    return request;
  }

  // The five opening lines every job logs; "<ts>" takes the place of the start time.
  std::vector<std::string> Header(const std::string& kind, const std::string& target,
                                  const std::string& product, const std::string& build) {
    return {kind + " started - <ts>", "  Product : " + product, "  Target  : " + target,
            "  Build   : " + build, "  Server  : " + server.BaseUrl()};
  }

  // The first list is taken by value and extended, so the caller's lists stay unchanged.
  static std::vector<std::string> Join(std::vector<std::string> first,
                                       const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  }

  // A zip whose central directory is sound but whose data fails its checksum.
  static std::string DamagedZip() {
    // Setting the stored CRC to 0 leaves the directory readable while the data fails its check.
    // Download and MD5 checks pass, and the failure comes only during extraction.
    RawZipEntry damaged = ZipFile("res/shared.dat", "damaged");
    damaged.storedCrc = 0;
    return BuildZip({damaged});
  }

  // Looks only for step-level errors with two leading spaces; the top-level "Error:" line does not
  // count.
  static bool HasErrorLine(const std::vector<std::wstring>& log) {
    for (const std::wstring& line : log) {
      if (line.rfind(L"  Error: ", 0) == 0) return true;
    }
    return false;
  }
};

// Seven steps: three downloads in the order ext, application, resources, then closing the program,
// the backup, the install and the runtime check.
TEST_F(JobFlowTest, UpdateWithExtAndResourcesRunsSevenStepsAndKeepsABackup) {
  const std::string target = MakeInstallation();
  auto job = MakeJob(FullUpdateRequest(target));
  ASSERT_TRUE(job->Run());

  ExpectLog(sink.log, Join(Header("Update", target, "Quarrix Designer V5", kAppName + "  - hotfix 2"),
                           {
                               "[1/7] Download ext",
                               "  Ext: " + kExtName,
                               kNoManifest,
                               "  MD5 verified - <size> in <num>s (<size>/s)",
                               "[2/7] Download application",
                               "  Application: " + kAppName,
                               kNoManifest,
                               "  MD5 verified - <size> in <num>s (<size>/s)",
                               "[3/7] Download resources",
                               "  Resources: " + kResName,
                               kNoManifest,
                               "  MD5 verified - <size> in <num>s (<size>/s)",
                               "[4/7] Close running program",
                               "  No running program",
                               "[5/7] Backup",
                               "  Location: " + target + "-Backup/Backup-<num>.zip",
                               "  Backup complete (<size>)",
                               "[6/7] Install",
                               "  Ext extracting: " + kExtName,
                               "  Application extracting: " + kAppName,
                               "  Resources extracting: " + kResName,
                               "  Updater copied: " + target + "/Fetchwell",
                               "  Installed build recorded: <any>",
                               "[7/7] Check VC++ runtime",
                               "  VC++ runtime: not required on this platform",
                               "Done",
                           }));

  // The resources package replaced the old file, and the application package added new.txt.
  EXPECT_EQ(ReadFile(target + "/res/shared.dat"), "new resources");
  EXPECT_EQ(ReadFile(target + "/data/new.txt"), "new data");
  EXPECT_EQ(ReadFile(target + "/data/old.txt"), "old data");  // an update removes nothing
  // The updater copied into the installation is executable and matches the updater the job ran as.
  EXPECT_EQ(FileMode(target + "/Fetchwell"), 0755u);
  EXPECT_EQ(ReadFile(target + "/Fetchwell"), ReadFile(updaterPath));

  // The backup beside the folder holds the old state.
  ASSERT_FALSE(job->backupPath.empty());
  // The backup is written into "<target>-Backup".
  EXPECT_EQ(fw::GetParentFolder(job->backupPath), fw::Utf8ToWide(target + "-Backup"));
  int error = 0;
  // The backup is opened read-only and closed with zip_discard, so the check cannot change it.
  zip_t* backup = zip_open(fw::WideToUtf8(job->backupPath).c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(backup, nullptr);
  EXPECT_GE(zip_name_locate(backup, "res/shared.dat", 0), 0);
  EXPECT_GE(zip_name_locate(backup, "Quarrix", 0), 0);
  zip_discard(backup);

  // Every step start reaches the sink with both counts 0; the last one is 7 of 7.
  const auto last = std::find_if(sink.progress.rbegin(), sink.progress.rend(),
                                 [](const fw::JobProgress& p) { return p.text == L"Check VC++ runtime"; });
  ASSERT_NE(last, sink.progress.rend());
  EXPECT_EQ(last->step, 7);
  EXPECT_EQ(last->stepCount, 7);
  EXPECT_EQ(last->bytesDone, 0u);
  EXPECT_EQ(last->bytesTotal, 0u);
}

// The product check fails, so no numbered step starts, and only the error and the closing line
// follow the header.
TEST_F(JobFlowTest, UpdateOfAFolderWithoutTheProductFailsBeforeAnyStep) {
  const std::string target = tmp / "NotInstalled";
  std::filesystem::create_directories(target + "/Quarrix");  // a folder of that name does not count
  fw::JobRequest request = BaseRequest(fw::JobKind::Update, target);
  request.application = Publish("Quarrix/app/V5/main", "Quarrix_20240401.zip", {{"Quarrix", "x"}});
  auto job = MakeJob(request);
  EXPECT_FALSE(job->Run());
  ExpectLog(sink.log,
            Join(Header("Update", target, "Quarrix Designer V5", "Quarrix_20240401.zip"),
                 {"Error: target folder does not contain Quarrix.", "The operation did not complete."}));
}

TEST_F(JobFlowTest, InstallWithMachineConfigAndShortcutStartsTheProduct) {
  const std::string desktop = tmp / "home/Schreibtisch";
  // The user-dirs file names the desktop as "$HOME/Schreibtisch", and the launcher is expected
  // there instead of in Desktop.
  WriteFile(tmp / "home/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  std::filesystem::create_directories(desktop);
  // The folder name Q2 is what appears in the launcher's name.
  const std::string target = tmp / "apps/Q2";

  fw::JobRequest request = BaseRequest(fw::JobKind::Install, target);
  request.beta = true;
  request.hasMachineConfig = true;
  request.machineConfig = Publish("Quarrix/config/V5", "Mill-3Axis.zip", {{"config/mill.cfg", "axes=3"}});
  // The script writes started.txt into its working folder, so the file appearing in the target
  // shows the product was started there.
  request.application = Publish("Quarrix/app/V5/beta", "Quarrix_20240401.zip",
                                {{"Quarrix", "#!/bin/sh\necho started > \"$PWD/started.txt\"\n", 0755}});
  request.createDesktopShortcut = true;
  request.runWhenFinished = true;
  auto job = MakeJob(request);
  ASSERT_TRUE(job->Run());

  // An install has no close or backup step: two downloads, the install, the runtime check and the
  // shortcut make five steps.
  ExpectLog(sink.log, Join(Header("Install", target, "Quarrix Designer V5 (BETA)", "Quarrix_20240401.zip"),
                           {
                               "[1/5] Download machine config",
                               "  Machine config: Mill-3Axis.zip",
                               "  MD5 verified - <size> in <num>s (<size>/s)",
                               "[2/5] Download application",
                               "  Application: Quarrix_20240401.zip",
                               "  MD5 verified - <size> in <num>s (<size>/s)",
                               "[3/5] Install",
                               "  Folder created: " + target,
                               "  Machine config extracting: Mill-3Axis.zip",
                               "  Application extracting: Quarrix_20240401.zip",
                               "  Updater copied: " + target + "/Fetchwell",
                               "  Installed build recorded: <any>",
                               "[4/5] Check VC++ runtime",
                               "  VC++ runtime: not required on this platform",
                               "[5/5] Desktop shortcut",
                               "  " + desktop + "/Quarrix Designer (Q2).desktop",
                               "Started: " + target + "/Quarrix",
                               "Done",
                           }));
  EXPECT_EQ(ReadFile(target + "/config/mill.cfg"), "axes=3");
  const std::string launcher = ReadFile(desktop + "/Quarrix Designer (Q2).desktop");
  // The Exec line quotes the executable's full path.
  EXPECT_NE(launcher.find("Exec=\"" + target + "/Quarrix\"\n"), std::string::npos) << launcher;
  EXPECT_NE(launcher.find("Comment=Brenmoor Quarrix Designer\n"), std::string::npos) << launcher;
  // The product was started in its folder.
  WaitUntil([&] { return std::filesystem::exists(target + "/started.txt"); }, std::chrono::seconds(5));
  EXPECT_EQ(ReadFile(target + "/started.txt"), "started\n");
}

struct MissingExeCase {
  const char* name;
  bool folderExists;
  // The line logged when the rollback begins; it depends on whether the job created the folder.
  const char* rollbackLine;
};

TEST_F(JobFlowTest, InstallWithoutTheExecutableRollsBack) {
  const MissingExeCase cases[] = {
      {"new folder", false, "Install failed - removing the new folder."},
      {"existing empty folder", true, "Install failed - removing the installed files."},
  };
  // The package has two files and no executable, so after extraction the job finds the product
  // missing and removes both files.
  fw::BuildInfo app = Publish("Quarrix/app/V5/main", "Quarrix_20240401.zip",
                              {{"readme.txt", "no program here"}, {"lib/libq.so", "lib"}});
  for (const MissingExeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's sink is reused, so its log is cleared for each case.
    sink.log.clear();
    const std::string target = tmp / (std::string("target-") + (c.folderExists ? "empty" : "new"));
    if (c.folderExists) std::filesystem::create_directories(target);
    fw::JobRequest request = BaseRequest(fw::JobKind::Install, target);
    request.application = app;
    auto job = MakeJob(request);
    EXPECT_FALSE(job->Run());
    ExpectLog(sink.log, Join(Header("Install", target, "Quarrix Designer V5", "Quarrix_20240401.zip"),
                             {
                                 "[1/3] Download application",
                                 "  Application: Quarrix_20240401.zip",
                                 "  MD5 verified - <size> in <num>s (<size>/s)",
                                 "[2/3] Install",
                                 "  Folder created: " + target,
                                 "  Application extracting: Quarrix_20240401.zip",
                                 "Error: after install, Quarrix is missing. Check the package contents.",
                                 c.rollbackLine,
                                 "  Removed 2 installed file(s).",
                                 "The operation did not complete.",
                             }));
    // A folder the job created is removed, while one that existed before is kept, empty.
    EXPECT_EQ(std::filesystem::exists(target), c.folderExists);
    if (c.folderExists) {
      EXPECT_TRUE(std::filesystem::is_empty(target));
    }
  }
}

// A path that is a file, and a folder holding only a hidden file, are both refused before any step
// starts.
TEST_F(JobFlowTest, InstallRefusesAFileOrANonEmptyFolder) {
  WriteFile(tmp / "a-file", "x");
  WriteFile(tmp / "full/.hidden", "x");
  for (const std::string& target : {tmp / "a-file", tmp / "full"}) {
    sink.log.clear();
    fw::JobRequest request = BaseRequest(fw::JobKind::Install, target);
    request.application = Publish("Quarrix/app/V5/main", "Quarrix_20240401.zip", {{"Quarrix", "x"}});
    auto job = MakeJob(request);
    EXPECT_FALSE(job->Run());
    ExpectLog(sink.log, Join(Header("Install", target, "Quarrix Designer V5", "Quarrix_20240401.zip"),
                             {"Error: install is only allowed into a new or empty folder: " + target,
                              "The operation did not complete."}));
  }
  // The refusal must leave the existing content untouched.
  EXPECT_EQ(ReadFile(tmp / "full/.hidden"), "x");
}

// A real process of the product running from the target folder.
class RunningProduct {
 public:
  // Copies sleep under the product's name and runs it from the target, so the job sees the product
  // running there.
  explicit RunningProduct(const std::string& folder) : folder_(folder) {
    std::filesystem::copy_file("/bin/sleep", folder + "/Quarrix",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string exe = folder + "/Quarrix";
    pid_ = StartChild({exe, "60"}, CurrentEnvironment());
    // Wait until the kernel shows the new image.
    WaitUntil([&] { return !fw::FindProcessesByImage(L"Quarrix", fw::Utf8ToWide(folder)).empty(); },
              std::chrono::milliseconds(2500));
  }
  ~RunningProduct() { KillChild(pid_); }
  // waitpid with WNOHANG returns 0 while the child is alive and has not been reaped.
  bool Running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  std::string folder_;
  pid_t pid_ = 0;
};

TEST_F(JobFlowTest, Md5MismatchStopsBeforeTheProductIsClosedOrBackedUp) {
  const std::string target = MakeInstallation();
  RunningProduct product(target);
  fw::JobRequest request = BaseRequest(fw::JobKind::Update, target);
  request.application = Publish("Quarrix/app/V5/main", "Quarrix_20240401.zip", {{"Quarrix", "new"}});
  // The md5 query for this package is answered with 32 zeros, which the downloaded file's MD5 does
  // not match.
  server.AddFault(
      {.match = "filemd5.php?FilePath=/ApplicationUpdate/Quarrix/app/V5/main/Quarrix_20240401.zip",
       .times = -1,
       .status = 200,
       .body = std::string(32, '0')});
  auto job = MakeJob(request);
  EXPECT_FALSE(job->Run());
  // The error text carries the host name and "\r\n" line breaks, as the download reports them.
  ExpectLog(sink.log,
            Join(Header("Update", target, "Quarrix Designer V5", "Quarrix_20240401.zip"),
                 {"[1/5] Download application", "  Application: Quarrix_20240401.zip", kNoManifest,
                  "  Error: Quarrix_20240401.zip download failed\r\n" + Host() + ": MD5 mismatch\r\n",
                  "The operation did not complete."}));
  // The failure comes before the close and backup steps, so the product keeps running and no
  // backup folder appears.
  EXPECT_TRUE(product.Running());
  EXPECT_FALSE(std::filesystem::exists(target + "-Backup"));
}

TEST_F(JobFlowTest, CancelDuringADownloadEndsWithoutAnErrorLine) {
  const std::string target = MakeInstallation();
  fw::JobRequest request = BaseRequest(fw::JobKind::Update, target);
  // A 3 << 20 byte noise file makes the package large enough to report bytes during the download.
  request.application = Publish("Quarrix/app/V5/main", "Quarrix_20240401.zip",
                                {{"Quarrix", "x"}, {"big.bin", NoiseBytes(3 << 20, 7)}});
  auto job = MakeJob(request);
  sink.onProgress = [&](const fw::JobProgress& p) {
    // Cancels at the first application-download progress report that has bytes done.
    if (p.text.rfind(L"Download application", 0) == 0 && p.bytesDone > 0) job->cancelRequested.exchange(true);
  };
  bool done = true;
  // JobWorkerProc reports the result through the callback. done starts true, so only a false
  // report makes the check pass.
  JobWorkerProc(*job, [&](bool success) { done = success; });
  EXPECT_FALSE(done);
  ExpectLog(sink.log, Join(Header("Update", target, "Quarrix Designer V5", "Quarrix_20240401.zip"),
                           {"[1/5] Download application", "  Application: Quarrix_20240401.zip", kNoManifest,
                            "Cancelled by user."}));
  // The cancelled update left the installed executable untouched.
  EXPECT_EQ(ReadFile(target + "/Quarrix"), "old exe");
}

TEST_F(JobFlowTest, CancelDuringAnInstallsExtractionRollsBack) {
  const std::string target = tmp / "fresh/Quarrix";
  fw::JobRequest request = BaseRequest(fw::JobKind::Install, target);
  request.application = Publish("Quarrix/app/V5/main", "Quarrix_20240401.zip",
                                {{"a.txt", "a"}, {"b.txt", "b"}, {"Quarrix", "x", 0755}});
  auto job = MakeJob(request);
  sink.onProgress = [&](const fw::JobProgress& p) {
    // a.txt is one byte, so bytesDone 1 falls right after the first entry, and the rollback then
    // removes that one file.
    if (p.text == L"Install - Application" && p.bytesDone == 1) job->cancelRequested.exchange(true);
  };
  EXPECT_FALSE(job->Run());
  ExpectLog(sink.log, Join(Header("Install", target, "Quarrix Designer V5", "Quarrix_20240401.zip"),
                           {
                               "[1/3] Download application",
                               "  Application: Quarrix_20240401.zip",
                               "  MD5 verified - <size> in <num>s (<size>/s)",
                               "[2/3] Install",
                               "  Folder created: " + target,
                               "  Application extracting: Quarrix_20240401.zip",
                               "Install failed - removing the new folder.",
                               "  Removed 1 installed file(s).",
                               "Cancelled by user.",
                           }));
  // The job created the folder, so the rollback removes it entirely.
  EXPECT_FALSE(std::filesystem::exists(target));
}

// The stop request comes when the files are being written: the update is not
// left half-way, and its end says honestly that it completed.
TEST_F(JobFlowTest, CancelDuringAnUpdatesExtractionFinishesTheUpdate) {
  const std::string target = MakeInstallation();
  auto job = MakeJob(FullUpdateRequest(target));
  sink.onProgress = [&](const fw::JobProgress& p) {
    // Cancels at the first extraction progress report of the ext package.
    if (p.text == L"Install - Ext") job->cancelRequested.exchange(true);
  };
  // Run succeeds and WasCancelled stays false; the log states that the stop request came too late.
  EXPECT_TRUE(job->Run());
  EXPECT_FALSE(job->WasCancelled());
  ASSERT_GE(sink.log.size(), 8u);
  // Only the last 8 lines are compared, from the application's extraction to Done.
  ExpectLog(std::vector<std::wstring>(sink.log.end() - 8, sink.log.end()),
            {"  Application extracting: " + kAppName, "  Resources extracting: " + kResName,
             "  Updater copied: " + target + "/Fetchwell", "  Installed build recorded: <any>",
             "[7/7] Check VC++ runtime", "  VC++ runtime: not required on this platform",
             "The stop request came after the update had written its files; it was completed.", "Done"});
  EXPECT_EQ(ReadFile(target + "/res/shared.dat"), "new resources");
  EXPECT_FALSE(HasErrorLine(sink.log));
}

TEST_F(JobFlowTest, FailedBackupAsksWhetherToGoOn) {
  struct Case {
    const char* name;
    bool goOn;
  };
  for (const Case c : {Case{"user goes on", true}, Case{"user stops", false}}) {
    SCOPED_TRACE(c.name);
    // Both cases publish the same package name, and a zip written a few
    // seconds later differs: the first case's download must not be resumed.
    fw::DeleteFolderTree(fw::JoinPath(fw::GetWorkFolder(), L"packages"));
    sink = RecordingSink();
    // The single answer given to the question about the failed backup.
    sink.answers = {c.goOn};
    const std::string target = tmp / (std::string("inst-") + (c.goOn ? "on" : "stop"));
    WriteFile(target + "/Quarrix", "old exe", 0755);
    // A file in place of the backup folder makes the backup fail.
    WriteFile(target + "-Backup", "a file where the backup folder belongs");
    fw::JobRequest request = BaseRequest(fw::JobKind::Update, target);
    request.application = Publish("Quarrix/app/V5/main", "Quarrix_20240401.zip", {{"Quarrix", "new", 0755}});
    // The resources package is damaged in a way only inflating finds, so the
    // update fails after the backup step.
    request.hasResources = true;
    request.resources = PublishBytes("Quarrix/resource/V5", "QuarrixRes_20240310.zip", DamagedZip());
    auto job = MakeJob(request);
    EXPECT_FALSE(job->Run());

    // Six steps: two downloads, close, backup, install and the runtime check, with the backup
    // fourth.
    std::vector<std::string> tail = {"[4/6] Backup", "  Location: " + target + "-Backup/Backup-<num>.zip",
                                     "  Backup failed: <any>"};
    if (c.goOn) {
      // When going on, the application is extracted, the damaged resources fail, and with no
      // backup the job says it cannot roll back.
      tail.insert(
          tail.end(),
          {"  Continuing without backup", "[5/6] Install", "  Application extracting: Quarrix_20240401.zip",
           "  Resources extracting: QuarrixRes_20240310.zip",
           "  Error: Failed to extract: " + target + "/res/shared.dat - CRC error",
           "The update cannot be rolled back: it was made without a backup. The next start "
           "of Fetchwell completes it from its verified packages."});
    }
    tail.push_back("The operation did not complete.");
    // ExpectLog receives only the last tail.size() lines of the log.
    ASSERT_GE(sink.log.size(), tail.size());
    ExpectLog(std::vector<std::wstring>(sink.log.end() - static_cast<long>(tail.size()), sink.log.end()),
              tail);
    ASSERT_EQ(sink.questions.size(), 1u);
    // The question starts with "Backup failed." followed by a blank line made of "\r\n" breaks.
    EXPECT_EQ(sink.questions[0].rfind(L"Backup failed.\r\n\r\n", 0), 0u);
    // Going on without a backup counts as one warning; stopping adds none.
    EXPECT_EQ(job->warningCount, c.goOn ? 1 : 0);
    EXPECT_TRUE(job->backupPath.empty() || !c.goOn);
    // When going on, the application was written before the resources failed, and it stays;
    // stopping leaves the old executable.
    EXPECT_EQ(ReadFile(target + "/Quarrix"), c.goOn ? "new" : "old exe");
  }
}

TEST_F(JobFlowTest, WarningsOfTheLaterStepsAreCountedInTheClosingLine) {
  const std::string target = MakeInstallation();
  WriteFile(target + "-Backup", "a file where the backup folder belongs");
  fw::JobRequest request = BaseRequest(fw::JobKind::Update, target);
  // Without a version label, the Product line shows the product's name alone.
  request.version.label.clear();
  request.runWhenFinished = true;
  // Installed without execute permission, so the product cannot be started.
  request.application = Publish("Quarrix/app/V5/main", "Quarrix_20240401.zip", {{"Quarrix", "new", 0644}});
  // Says yes to going on without a backup.
  sink.answers = {true};
  auto job = MakeJob(request);
  // Run succeeds despite the warnings, and they are counted in the closing "Done" line.
  EXPECT_TRUE(job->Run());
  ExpectLog(sink.log, Join(Header("Update", target, "Quarrix Designer", "Quarrix_20240401.zip"),
                           {
                               "[1/5] Download application",
                               "  Application: Quarrix_20240401.zip",
                               kNoManifest,
                               "  MD5 verified - <size> in <num>s (<size>/s)",
                               "[2/5] Close running program",
                               "  No running program",
                               "[3/5] Backup",
                               "  Location: " + target + "-Backup/Backup-<num>.zip",
                               "  Backup failed: <any>",
                               "  Continuing without backup",
                               "[4/5] Install",
                               "  Application extracting: Quarrix_20240401.zip",
                               "  Updater copied: " + target + "/Fetchwell",
                               "  Installed build recorded: <any>",
                               "[5/5] Check VC++ runtime",
                               "  VC++ runtime: not required on this platform",
                               "Warning: Failed to start: <any>",
                               "Done (2 warning(s) - see log above)",
                           }));
  // One warning is from going on without a backup, the other from the failed start.
  EXPECT_EQ(job->warningCount, 2);
}

TEST_F(JobFlowTest, ExtractionFailureAfterABackupNamesTheBackup) {
  const std::string target = MakeInstallation();
  // The tree before the update, compared again once the rollback has run.
  const auto before = SnapshotTree(target);
  fw::JobRequest request = BaseRequest(fw::JobKind::Update, target);
  request.application = PublishBytes("Quarrix/app/V5/main", "Quarrix_20240401.zip", DamagedZip());
  auto job = MakeJob(request);
  EXPECT_FALSE(job->Run());
  // The last 7 lines: the extraction error, the backup's path, and a rollback that reports 0 files
  // restored and 0 removed.
  ExpectLog(
      std::vector<std::wstring>(sink.log.end() - 7, sink.log.end()),
      {"[4/5] Install", "  Application extracting: Quarrix_20240401.zip",
       "  Error: Failed to extract: " + target + "/res/shared.dat - CRC error",
       "You can restore the previous state from the backup: " + fw::WideToUtf8(job->backupPath),
       "Rolling back the update from the backup...",
       "  Rolled back: 0 file(s) restored, 0 new file(s) removed; the installation is as it was before the "
       "update.",
       "The operation did not complete."});
  // The rollback left the installation as it was, and the backup file is kept.
  EXPECT_EQ(SnapshotTree(target), before);
  EXPECT_TRUE(std::filesystem::exists(fw::WideToUtf8(job->backupPath)));
}

TEST_F(JobFlowTest, AnExceptionInAStepIsCaughtByTheWorker) {
  // A sink whose progress handler throws when the application download step starts, so the
  // exception reaches the worker's catch.
  struct ThrowingSink : RecordingSink {
    void OnProgress(std::int32_t, std::int32_t, const std::wstring& text, std::uint64_t,
                    std::uint64_t) override {
      if (text == L"Download application") throw std::runtime_error("boom");
    }
  } throwing;
  fw::JobRequest request = BaseRequest(fw::JobKind::Update, MakeInstallation());
  request.application = Publish("Quarrix/app/V5/main", "Quarrix_20240401.zip", {{"Quarrix", "x"}});
  // Built directly on the throwing sink instead of through MakeJob.
  fw::UpdateJob job(client.get(), request, &throwing);
  bool reported = false;
  bool result = true;
  // The callback must still run even though a step threw, and it must report failure.
  fw::JobWorkerProc(job, [&](bool success) {
    reported = true;
    result = success;
  });
  EXPECT_TRUE(reported);
  EXPECT_FALSE(result);
  ASSERT_FALSE(throwing.log.empty());
  // The worker logs a generic line as the last one.
  EXPECT_EQ(throwing.log.back(), L"An unexpected error occurred.");
}

}  // namespace
}  // namespace fwtest
