// A job's guard rails: one job per folder, packages refused before anything
// is written, room checked first, unique backups, values from outside kept
// on their own line, and the journal that settles a run that died half-way.

#include <zip.h>

#include <array>
#include <filesystem>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "archive/zip_fixture.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "jobs/apply_journal.h"
#include "jobs/download_cache.h"
#include "jobs/folder_lock.h"
#include "jobs/journal_settle.h"
#include "jobs/package_lock.h"
#include "safe_job_fixture.h"
#include "support/wait_until.h"
#include "support/watchdog.h"

namespace fwtest {
namespace {

class JobSafetyTest : public SafeJobFixture {};

TEST_F(JobSafetyTest, SecondJobOnTheSameFolderIsRefusedNamingTheHolder) {
  const std::string target = MakeInstallation();
  std::filesystem::create_directory_symlink(target, tmp / "Link");
  const auto before = SnapshotTree(target);

  // Another run holds the folder (a second lock in this process conflicts like one in another).
  fw::FolderLock other;
  fw::LockHolder holder;
  std::wstring error;
  ASSERT_EQ(
      other.Acquire(fw::LockPathForKey(fw::Utf8ToWide(stateFolder), fw::FolderKey(fw::Utf8ToWide(target))),
                    holder, error),
      fw::FolderLock::Result::Acquired);

  // The same folder spelled through a link and with a trailing separator is the same folder.
  for (const std::string& spelling : {target, tmp / "Link/"}) {
    sink.log.clear();
    auto job = MakeSafeJob(NewBuildRequest(spelling));
    EXPECT_FALSE(job->Run());
    ASSERT_GE(sink.log.size(), 3u);
    const std::string refusal = fw::WideToUtf8(sink.log[sink.log.size() - 2]);
    EXPECT_EQ(refusal, "Error: another Fetchwell run (process " + std::to_string(::getpid()) + ", since " +
                           refusal.substr(refusal.find("since ") + 6, 19) + ") is working on " + spelling +
                           ".");
    EXPECT_EQ(sink.log.back(), L"The operation did not complete.");
    EXPECT_EQ(SnapshotTree(target), before);
  }

  // Once the other run has ended, the folder is free again.
  other.Release();
  sink.log.clear();
  EXPECT_TRUE(MakeSafeJob(NewBuildRequest(target))->Run());
}

TEST_F(JobSafetyTest, BackupsMadeWithinOneSecondAreTwoFiles) {
  const std::string target = MakeInstallation();
  // Whatever second the job's backup falls into, a backup of that name stands already.
  const time_t now = ::time(nullptr);
  std::vector<std::string> earlier;
  for (time_t t = now; t < now + 5; ++t) {
    const std::tm local = *std::localtime(&t);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d%02d", local.tm_year % 100, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    earlier.push_back(target + "-Backup/Backup-" + stamp + ".zip");
    WriteFile(earlier.back(), "an earlier backup");
  }
  auto job = MakeSafeJob(NewBuildRequest(target));
  job->environment.backupsKept = fw::kKeepAllBackups;  // the names are the point here, not the count
  ASSERT_TRUE(job->Run());
  const std::string made = fw::WideToUtf8(job->backupPath);
  EXPECT_EQ(made.substr(made.size() - 6), "-2.zip") << made;
  for (const std::string& path : earlier) EXPECT_EQ(ReadFile(path), "an earlier backup");
  EXPECT_GT(std::filesystem::file_size(made), 100u);
}

TEST_F(JobSafetyTest, PackagesAreCheckedBeforeTheProgramIsClosedOrAFileWritten) {
  const std::string target = MakeInstallation();
  const auto before = SnapshotTree(target);
  const std::string tail = "Unsafe path in zip entry: ../escape.txt";
  fw::JobRequest request = NewBuildRequest(target);
  request.hasResources = true;
  // A well-formed package whose last entry would write outside the folder.
  request.resources = PublishBytes(
      "Quarrix/resource/V5", kResName,
      BuildZip({ZipFile("res/one.dat", "1"), ZipFile("res/two.dat", "2"), ZipFile("../escape.txt", "x")}));
  auto job = MakeSafeJob(request);
  EXPECT_FALSE(job->Run());
  ExpectLog({sink.log.end() - 6, sink.log.end()}, {"[2/6] Download resources", "  Resources: " + kResName,
                                                   "  Downloading the whole package: no release manifest "
                                                   "is published.",
                                                   "  MD5 verified - <size> in <num>s (<size>/s)",
                                                   "  Error: " + tail, "The operation did not complete."});
  EXPECT_EQ(SnapshotTree(target), before);
  EXPECT_FALSE(std::filesystem::exists(target + "-Backup"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "escape.txt"));
}

TEST_F(JobSafetyTest, PackagesThatDoNotFitAreRefusedBeforeAFileIsWritten) {
  const std::string target = MakeInstallation();
  const auto before = SnapshotTree(target);
  fw::JobRequest request = NewBuildRequest(target);
  // A small zip declaring a petabyte.
  RawZipEntry huge = ZipFile("huge.bin", "tiny");
  huge.declaredSize = std::uint64_t{1} << 50;
  request.application = PublishBytes("Quarrix/app/V5/main", kAppName,
                                     BuildZip({ZipFile("Quarrix", "#!/bin/sh\n", 0755), huge}, true));
  auto job = MakeSafeJob(request);
  EXPECT_FALSE(job->Run());
  ASSERT_GE(sink.log.size(), 2u);
  const std::string refusal = fw::WideToUtf8(sink.log[sink.log.size() - 2]);
  EXPECT_EQ(refusal.rfind("  Error: not enough free space in " + target + ": 2097152.00 GB needed, ", 0), 0u)
      << refusal;
  EXPECT_EQ(SnapshotTree(target), before);
  EXPECT_FALSE(std::filesystem::exists(target + "/huge.bin"));
}

TEST_F(JobSafetyTest, ValuesFromOutsideCannotStartALineOfTheirOwn) {
  const std::string target = MakeInstallation("Quarrix\n[9/9] Forged\rDone");
  fw::JobRequest request = NewBuildRequest(target);
  request.application.suffix = L"hotfix\nDone";
  request.version.label = L"V5\u2028Forged";
  auto job = MakeSafeJob(request);
  ASSERT_TRUE(job->Run());
  for (const std::wstring& line : sink.log) {
    EXPECT_EQ(line.find_first_of(L"\r\n\u2028\u2029"), std::wstring::npos) << fw::WideToUtf8(line);
  }
  EXPECT_TRUE(HasLine(sink.log,
                      L"  Target  : " + fw::Utf8ToWide(tmp.path()) + L"/Quarrix\\x0A[9/9] Forged\\x0DDone"));
  EXPECT_TRUE(HasLine(sink.log, L"  Build   : " + fw::Utf8ToWide(kAppName) + L"  - hotfix\\x0ADone"));
  EXPECT_TRUE(HasLine(sink.log, L"  Product : Quarrix Designer V5\\u2028Forged"));
  EXPECT_EQ(std::count(sink.log.begin(), sink.log.end(), L"Done"), 1);
}

TEST_F(JobSafetyTest, FailedInstallIntoALinkedEmptyFolderEmptiesItInPlace) {
  std::filesystem::create_directories(tmp / "real/Q");
  std::filesystem::create_directory_symlink(tmp / "real/Q", tmp / "Q");
  fw::JobRequest request = BaseRequest(fw::JobKind::Install, tmp / "Q");
  request.application = Publish("Quarrix/app/V5/main", kAppName, {{"docs/readme.txt", "no executable"}});
  auto job = MakeSafeJob(request);
  EXPECT_FALSE(job->Run());
  EXPECT_TRUE(HasLine(sink.log, L"Install failed - removing the installed files."));
  EXPECT_TRUE(std::filesystem::is_symlink(tmp / "Q"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "real/Q"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "real/Q"));
}

TEST_F(JobSafetyTest, LeftoversOfAnEarlierRunAreRemovedAndNeverBackedUp) {
  const std::string target = MakeInstallation();
  WriteFile(target + "/data/.fw-0123456789abcdef.tmp", std::string(5000, 'x'));
  WriteFile(target + "-Backup/.fw-fedcba9876543210.tmp.AbC123", "half a backup");
  WriteFile(target + "/data/.fw-not-ours.tmp", "a user's file that only looks similar");
  auto job = MakeSafeJob(NewBuildRequest(target));
  ASSERT_TRUE(job->Run());
  EXPECT_TRUE(HasLine(sink.log, L"Removed 2 leftover temporary file(s) of an earlier run."));
  EXPECT_FALSE(std::filesystem::exists(target + "/data/.fw-0123456789abcdef.tmp"));
  EXPECT_FALSE(std::filesystem::exists(target + "-Backup/.fw-fedcba9876543210.tmp.AbC123"));
  EXPECT_TRUE(std::filesystem::exists(target + "/data/.fw-not-ours.tmp"));
  for (const auto& name : ListZipNames(fw::WideToUtf8(job->backupPath))) {
    EXPECT_EQ(name.find(".fw-0123"), std::string::npos);
  }
}

// A run that dies while the packages are being written, then the next start.
struct CrashCase {
  const char* name;
  bool withBackup;           // false: the user went on without one
  const char* expectedTree;  // "old" or "new"
  const char* settleLine;
};

TEST_F(JobSafetyTest, RunDyingWhileWritingIsSettledToExactlyOneTree) {
  const CrashCase cases[] = {
      {"backup", true, "old",
       "  The update had not finished writing its files; the previous installation was restored from the "
       "backup: <any>"},
      {"no backup", false, "new",
       "  The update had not finished writing its files and there is no backup; it was completed from its "
       "verified packages."},
  };
  for (const CrashCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(tmp / "Quarrix");
    std::filesystem::remove_all(tmp / "Quarrix-Backup");
    const std::string target = MakeInstallation();
    const auto oldTree = SnapshotTree(target);
    // The tree a finished update gives, from a copy updated without a crash.
    std::filesystem::remove_all(tmp / "Reference");
    const std::string reference = MakeInstallation("Reference");
    ASSERT_TRUE(MakeSafeJob(NewBuildRequest(reference))->Run());
    auto newTree = SnapshotTree(reference);

    if (!row.withBackup) WriteFile(target + "-Backup", "a file where the backup folder would go");
    sink.answers = {true};  // go on without a backup when asked
    sink.log.clear();
    sink.onProgress = [](const fw::JobProgress& progress) {
      if (progress.text == L"Install - Application" && progress.bytesDone == 3) throw SimulatedCrash();
    };
    {
      auto job = MakeSafeJob(NewBuildRequest(target));
      EXPECT_THROW(job->Run(), SimulatedCrash);
    }  // the process is gone: its lock with it
    sink.onProgress = nullptr;
    EXPECT_NE(SnapshotTree(target), oldTree) << "the crash left a mixed tree";

    const std::vector<std::wstring> lines = Settle();
    ExpectLog(lines, {"Interrupted update found: " + target, row.settleLine});
    if (!row.withBackup) {
      // Completed from the packages: every file is new, but the record that
      // only a finished job writes is not there, so the folder reads as one
      // whose build is not known, never as the old build.
      newTree.erase("/.fetchwell-installed");
    }
    EXPECT_EQ(SnapshotTree(target), std::string(row.expectedTree) == "old" ? oldTree : newTree);
    EXPECT_TRUE(Settle().empty()) << "a settled journal is gone";
  }
}

TEST_F(JobSafetyTest, InstallDyingWhileWritingIsRemovedAtTheNextStart) {
  const std::string target = tmp / "Fresh";
  fw::JobRequest request = BaseRequest(fw::JobKind::Install, target);
  request.application = NewBuildRequest(target).application;
  sink.onProgress = [](const fw::JobProgress& progress) {
    if (progress.text == L"Install - Application" && progress.bytesDone == 2) throw SimulatedCrash();
  };
  {
    auto job = MakeSafeJob(request);
    EXPECT_THROW(job->Run(), SimulatedCrash);
  }
  sink.onProgress = nullptr;
  ASSERT_TRUE(std::filesystem::exists(target));
  ExpectLog(Settle(), {"Interrupted install found: " + target,
                       "  The install had not finished; the new folder was removed."});
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(JobSafetyTest, JournalOfARunningJobIsLeftAlone) {
  const std::string target = MakeInstallation();
  const std::wstring key = fw::FolderKey(fw::Utf8ToWide(target));
  fw::ApplyJournal journal;
  journal.folder = fw::Utf8ToWide(target);
  journal.phase = fw::JournalPhase::Applying;
  std::wstring error;
  ASSERT_TRUE(fw::WriteJournal(fw::JournalPathForKey(fw::Utf8ToWide(stateFolder), key), journal, error));
  fw::FolderLock running;
  fw::LockHolder holder;
  ASSERT_EQ(running.Acquire(fw::LockPathForKey(fw::Utf8ToWide(stateFolder), key), holder, error),
            fw::FolderLock::Result::Acquired);
  EXPECT_TRUE(Settle().empty());
  EXPECT_TRUE(
      std::filesystem::exists(fw::WideToUtf8(fw::JournalPathForKey(fw::Utf8ToWide(stateFolder), key))));
}

// Runs on two folders that need the same package: while the other run holds
// it (downloading it, or still to extract from it), this one waits without
// touching the cached file or its folder, then goes on with what is there;
// a cancel ends the wait.
TEST_F(JobSafetyTest, RunNeedingAPackageAnotherRunHoldsWaitsForIt) {
  struct WaitSignal : RecordingSink {
    std::promise<void> waiting;
    bool told = false;
    void OnLog(const std::wstring& line) override {
      RecordingSink::OnLog(line);
      if (!told && line.find(L"Waiting until") != std::wstring::npos) {
        told = true;
        waiting.set_value();
      }
    }
  };
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled while waiting" : "the other run ends");
    const std::string target = MakeInstallation(cancel ? "Cancelled" : "Waited");
    const auto before = SnapshotTree(target);
    fw::JobRequest request = NewBuildRequest(target);
    const std::wstring cached =
        fw::CachedPackagePath(fw::Utf8ToWide(tmp / "downloads"), Url(), request.application.path);
    fw::FolderLock other;
    fw::LockHolder holder;
    std::wstring error;
    ASSERT_EQ(other.Acquire(fw::PackageLockPath(fw::Utf8ToWide(stateFolder), cached), holder, error),
              fw::FolderLock::Result::Acquired);

    const auto CachedState = [&] {
      const std::string path = fw::WideToUtf8(cached);
      return std::filesystem::exists(path) ? ReadFile(path) : std::string("(none)");
    };
    const std::string cachedBefore = CachedState();  // the first round leaves the package there

    WaitSignal waitSink;
    auto job = MakeSafeJob(request);
    job->sink = &waitSink;
    bool succeeded = false;
    std::thread worker([&] { succeeded = job->Run(); });
    auto waiting = waitSink.waiting.get_future();
    const bool waited = waiting.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(waited);
    EXPECT_EQ(SnapshotTree(target), before);
    EXPECT_EQ(CachedState(), cachedBefore);
    if (cancel) {
      job->cancelRequested = true;
    } else {
      other.Release();
    }
    worker.join();
    if (!waited) return;
    EXPECT_EQ(succeeded, !cancel);
    EXPECT_EQ(std::count_if(
                  waitSink.log.begin(), waitSink.log.end(),
                  [](const std::wstring& line) { return line.find(L"Waiting until") != std::wstring::npos; }),
              1);
    const std::string line =
        fw::WideToUtf8(*std::find_if(waitSink.log.begin(), waitSink.log.end(), [](const std::wstring& l) {
          return l.find(L"Waiting until") != std::wstring::npos;
        }));
    EXPECT_EQ(line, "  Waiting until another Fetchwell run (process " + std::to_string(::getpid()) +
                        ", since " + line.substr(line.find("since ") + 6, 19) + ") has finished with " +
                        kAppName);
    if (cancel) {
      EXPECT_EQ(waitSink.log.back(), L"Cancelled by user.");
      EXPECT_EQ(SnapshotTree(target), before);
    } else {
      EXPECT_EQ(ReadFile(target + "/data/a.txt"), "new a");
    }
  }
}

// The sink of one of two jobs started together: each waits at the last line
// of its header until the other has logged its own, so both reach their
// folder's lock at the same moment. `after` sees every line.
struct TogetherSink : RecordingSink {
  explicit TogetherSink(std::latch& startLatch) : start(startLatch) {}
  void OnLog(const std::wstring& line) override {
    RecordingSink::OnLog(line);
    if (line.rfind(L"  Server  : ", 0) == 0) start.arrive_and_wait();
    if (after) after(line);
  }
  std::latch& start;
  std::function<void(const std::wstring&)> after;
};

std::string LogText(const std::vector<std::wstring>& log) {
  std::string text;
  for (const std::wstring& line : log) text += fw::WideToUtf8(line) + "\n";
  return text;
}

// Polls for at most ten seconds until something stands at path.
void WaitUntilExists(const std::string& path) {
  WaitUntil([&] { return std::filesystem::exists(path); }, std::chrono::seconds(10),
            std::chrono::milliseconds(5));
}

// Runs both jobs at once on two threads; their results.
std::array<bool, 2> RunTogether(std::array<std::unique_ptr<fw::UpdateJob>, 2>& jobs) {
  std::array<bool, 2> results{};
  std::thread first([&] { results[0] = jobs[0]->Run(); });
  results[1] = jobs[1]->Run();
  first.join();
  return results;
}

// Started at the same moment on one folder: one run does the work, the other
// is refused and leaves the cache to it. A refused run used to prune the
// cache at its end and take the first run's new, still empty download
// folder: here the refused run ends just after that folder is made, while
// the server holds the file back a little. The run holding the folder waits,
// once its package is verified, until the other has ended, so that the
// other cannot come after it and find the folder free.
TEST_F(JobSafetyTest, TwoRunsStartedAtOnceOnOneFolderOneFinishesOneIsRefused) {
  const std::string target = MakeInstallation();
  const fw::JobRequest request = NewBuildRequest(target);
  const std::string packagePath = "/ApplicationUpdate/Quarrix/app/V5/main/" + kAppName;
  const std::string packageFolder =
      tmp / ("downloads/127.0.0.1_" + std::to_string(server.Port()) + "/Quarrix/app/V5/main");
  server.AddFault({.match = "filemd5.php", .times = -1});  // the sum is served as usual
  const Watchdog watchdog("twenty double starts", std::chrono::seconds(240));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fw::DeleteFolderTree(fw::Utf8ToWide(tmp / "downloads"));  // each round makes its download folder anew
    server.AddFault({.match = packagePath, .times = 1, .delayMs = 300});
    std::latch start(2);
    std::array<TogetherSink, 2> sinks{TogetherSink(start), TogetherSink(start)};
    std::array<std::promise<void>, 2> ended;
    std::array<std::shared_future<void>, 2> endedOf{ended[0].get_future().share(),
                                                    ended[1].get_future().share()};
    std::array<std::unique_ptr<fw::UpdateJob>, 2> jobs;
    for (int i = 0; i < 2; ++i) {
      jobs[i] = MakeSafeJob(request);
      jobs[i]->sink = &sinks[i];
      sinks[i].after = [&, i](const std::wstring& line) {
        if (line.rfind(L"Error: another Fetchwell run", 0) == 0) WaitUntilExists(packageFolder);
        if (line.rfind(L"  MD5 verified", 0) == 0) endedOf[1 - i].wait_for(std::chrono::seconds(60));
      };
    }
    std::array<bool, 2> results{};
    std::thread first([&] {
      results[0] = jobs[0]->Run();
      ended[0].set_value();
    });
    results[1] = jobs[1]->Run();
    ended[1].set_value();
    first.join();

    ASSERT_NE(results[0], results[1]) << "both " << (results[0] ? "finished" : "failed") << ":\n"
                                      << LogText(sinks[0].log) << "---\n"
                                      << LogText(sinks[1].log);
    const RecordingSink& refused = sinks[results[0] ? 1 : 0];
    ASSERT_GE(refused.log.size(), 2u);
    // The holder's process is named unless the refusal came as the holder was writing it down.
    EXPECT_EQ(refused.log[refused.log.size() - 2].rfind(L"Error: another Fetchwell run ", 0), 0u)
        << LogText(refused.log);
    EXPECT_EQ(sinks[results[0] ? 0 : 1].log.back(), L"Done");
  }
  EXPECT_EQ(ReadFile(target + "/data/a.txt"), "new a");
}

// Runs on two folders from two servers (one server reached by two names,
// so two host folders in the cache) started together both finish. The
// first ends, and prunes the cache, while the second has made its download
// folder and waits for the server to send the file.
TEST_F(JobSafetyTest, RunsOnTwoFoldersFromTwoServersAtOnceBothFinish) {
  const std::string port = std::to_string(server.Port());
  auto byName = std::make_unique<fw::HttpClient>(
      std::vector<fw::ServerEntry>{{L"Test by name", fw::Utf8ToWide("https://localhost:" + port + "/")}});
  byName->SetTrustedCaFile(fw::Utf8ToWide(server.CaFile()));
  byName->SetRetryPause([](std::chrono::milliseconds) {});
  const std::array<std::string, 2> targets{MakeInstallation("ByAddress"), MakeInstallation("ByName")};
  fw::JobRequest request = NewBuildRequest(targets[0]);
  const std::string packagePath = "/ApplicationUpdate/Quarrix/app/V5/main/" + kAppName;
  const std::string secondFolder = tmp / ("downloads/localhost_" + port + "/Quarrix/app/V5/main");
  server.AddFault({.match = "filemd5.php", .times = -1});  // the sum is served as usual
  const Watchdog watchdog("runs on two folders", std::chrono::seconds(240));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fw::DeleteFolderTree(fw::Utf8ToWide(tmp / "downloads"));
    std::latch start(2);
    std::array<TogetherSink, 2> sinks{TogetherSink(start), TogetherSink(start)};
    std::promise<void> firstVerified;
    const std::shared_future<void> firstVerifiedOf = firstVerified.get_future().share();
    sinks[0].after = [&](const std::wstring& line) {
      if (line.rfind(L"  MD5 verified", 0) != 0) return;
      server.AddFault({.match = packagePath, .times = 1, .delayMs = 1000});  // the second run's file
      firstVerified.set_value();
      WaitUntilExists(secondFolder);
    };
    sinks[1].after = [&](const std::wstring& line) {
      if (line.rfind(L"[1/", 0) == 0) firstVerifiedOf.wait_for(std::chrono::seconds(60));
    };
    std::array<std::unique_ptr<fw::UpdateJob>, 2> jobs;
    request.targetFolder = fw::Utf8ToWide(targets[0]);
    jobs[0] = MakeSafeJob(request);
    jobs[0]->sink = &sinks[0];
    request.targetFolder = fw::Utf8ToWide(targets[1]);
    jobs[1] = std::make_unique<fw::UpdateJob>(byName.get(), request, &sinks[1]);
    jobs[1]->environment = MakeSafeJob(request)->environment;
    const std::array<bool, 2> results = RunTogether(jobs);
    EXPECT_TRUE(results[0]) << LogText(sinks[0].log);
    EXPECT_TRUE(results[1]) << LogText(sinks[1].log);
  }
  for (const std::string& target : targets) EXPECT_EQ(ReadFile(target + "/data/a.txt"), "new a");
}

}  // namespace
}  // namespace fwtest
