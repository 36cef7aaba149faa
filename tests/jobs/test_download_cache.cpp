// Packages kept between runs: resumed after a connection that failed for
// good, used again without a transfer, pruned by age and size but never
// under another run, and reached without following anything planted there.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "archive/zip_fixture.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/text.h"
#include "job_fixture.h"
#include "jobs/download_cache.h"
#include "jobs/folder_lock.h"
#include "jobs/package_lock.h"
#include "support/watchdog.h"

namespace fwtest {
namespace {

namespace fs = std::filesystem;

const std::string kAppName = "Quarrix_20240315.zip";
const std::string kAppPath = "/ApplicationUpdate/Quarrix/app/V5/main/" + kAppName;

std::string LogText(const std::vector<std::wstring>& log) {
  std::string text;
  for (const std::wstring& line : log) text += fw::WideToUtf8(line) + "\n";
  return text;
}

class DownloadCacheTest : public JobFixture {
 protected:
  std::string MakeInstallation(const std::string& name) {
    const std::string target = tmp / name;
    WriteFile(target + "/Quarrix", "#!/bin/sh\n", 0755);
    return target;
  }
  // The package is published once: published again, a zip written a second
  // later holds other bytes (its entries' times), which is another package.
  fw::JobRequest Request(const std::string& target) {
    if (!published_) {
      application_ =
          Publish("Quarrix/app/V5/main", kAppName,
                  {{"Quarrix", "#!/bin/sh\necho new\n", 0755}, {"data/big.bin", NoiseBytes(600000, 7)}});
      published_ = true;
    }
    fw::JobRequest request = BaseRequest(fw::JobKind::Update, target);
    request.application = application_;
    return request;
  }
  fw::BuildInfo application_;
  bool published_ = false;

  // The Range headers of the requests for the package file itself.
  std::vector<std::string> PackageRanges() const {
    std::vector<std::string> ranges;
    for (const auto& request : server.Requests()) {
      if (request.target == kAppPath) ranges.push_back(request.range);
    }
    return ranges;
  }
};

TEST_F(DownloadCacheTest, ConnectionFailingForGoodIsResumedByTheNextRun) {
  const std::string target = MakeInstallation("Q");
  server.AddFault({.match = "filemd5.php", .times = -1});  // the sum is served as usual
  server.AddFault({.match = kAppPath, .times = 4, .dropAfterBytes = 50000});
  EXPECT_FALSE(MakeJob(Request(target))->Run());
  EXPECT_EQ(ReadFile(target + "/Quarrix"), "#!/bin/sh\n");
  // Each pause before the next attempt is told once in the log and counted
  // down on the progress line (1, 2, then 3 s), without amounts.
  std::vector<std::wstring> retryLines;
  for (const std::wstring& line : sink.log) {
    if (line.starts_with(L"  Download interrupted (")) retryLines.push_back(line.substr(line.rfind(L';')));
  }
  EXPECT_EQ(retryLines,
            (std::vector<std::wstring>{L"; retrying in 1 s", L"; retrying in 2 s", L"; retrying in 3 s"}));
  std::vector<std::wstring> countdown;
  for (const fw::JobProgress& report : sink.progress) {
    if (report.text.find(L"retrying") == std::wstring::npos) continue;
    countdown.push_back(report.text);
    EXPECT_EQ(report.bytesDone + report.bytesTotal, 0u);
  }
  const std::wstring step = L"Download application - retrying in ";
  EXPECT_EQ(countdown, (std::vector<std::wstring>{step + L"1 s", step + L"2 s", step + L"1 s", step + L"3 s",
                                                  step + L"2 s", step + L"1 s"}));

  // What the four attempts got (up to 50,000 bytes each) stays in the cache.
  const std::string cached = fw::WideToUtf8(
      fw::CachedPackagePath(fw::Utf8ToWide(tmp / "downloads"), fw::Utf8ToWide(server.BaseUrl()),
                            fw::Utf8ToWide("Quarrix/app/V5/main/" + kAppName)));
  const auto kept = fs::file_size(cached);
  EXPECT_GT(kept, 0u);

  server.ClearRequests();
  sink = RecordingSink();
  ASSERT_TRUE(MakeJob(Request(target))->Run());
  // The new run went on from there.
  EXPECT_EQ(PackageRanges(), std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"});
  EXPECT_EQ(ReadFile(target + "/Quarrix"), "#!/bin/sh\necho new\n");
}

TEST_F(DownloadCacheTest, PackageAlreadyVerifiedIsNotTransferredAgain) {
  ASSERT_TRUE(MakeJob(Request(MakeInstallation("First")))->Run());
  server.ClearRequests();
  sink = RecordingSink();
  const std::string second = MakeInstallation("Second");
  ASSERT_TRUE(MakeJob(Request(second))->Run());
  // One range request from the cached file's end, answered without a byte of the package.
  const std::vector<std::string> ranges = PackageRanges();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_NE(ranges[0], "");
  EXPECT_EQ(ReadFile(second + "/Quarrix"), "#!/bin/sh\necho new\n");
}

// What may stand in the cache or the locks folder in place of Fetchwell's
// own entries: a link is removed or refused, never followed; a special file
// is removed, never opened. No run blocks and nothing outside is touched.
TEST_F(DownloadCacheTest, PlantedLinksAndSpecialFilesAreNeverFollowedNorWaitedOn) {
  const std::string outside = tmp / "outside";
  WriteFile(outside + "/victim.zip", "precious");
  fs::create_directories(outside + "/folder");
  fs::permissions(outside + "/folder", fs::perms(0755));
  const std::string state = tmp / "state";
  const std::string cache = tmp / "downloads";
  const std::string host = cache + "/127.0.0.1_" + std::to_string(server.Port());

  enum class Plant { LinkToFile, LinkToFolder, Fifo, File };
  struct Row {
    const char* what;
    std::function<std::string(const std::string& target)> at;
    Plant plant;
    std::string error;  // empty: the run succeeds
  };
  const auto cachedFile = [&](const std::string&) { return host + "/Quarrix/app/V5/main/" + kAppName; };
  const auto packageLock = [&](const std::string&) {
    return fw::WideToUtf8(fw::PackageLockPath(fw::Utf8ToWide(state), fw::Utf8ToWide(cachedFile(""))));
  };
  const auto folderLock = [&](const std::string& target) {
    return fw::WideToUtf8(fw::LockPathForKey(fw::Utf8ToWide(state), fw::FolderKey(fw::Utf8ToWide(target))));
  };
  const auto hostFolder = [&](const std::string&) { return host; };
  const auto onTheWay = [&](const std::string&) { return host + "/Quarrix/app"; };
  const auto locksFolder = [&](const std::string&) { return state + "/locks"; };
  const Row rows[] = {
      {"link at the package", cachedFile, Plant::LinkToFile, ""},
      {"FIFO at the package", cachedFile, Plant::Fifo, ""},
      {"link at the host folder", hostFolder, Plant::LinkToFolder, ""},
      {"FIFO at the host folder", hostFolder, Plant::Fifo, ""},
      {"file at the host folder", hostFolder, Plant::File,
       "  Error: Cannot create the download folder " + host + "/Quarrix/app/V5/main - " +
           fw::WideToUtf8(fw::SystemErrorText(ENOTDIR))},
      {"link at a folder on the way", onTheWay, Plant::LinkToFolder, ""},
      {"link at the locks folder", locksFolder, Plant::LinkToFolder, "<locks>"},
      {"link at the folder's lock", folderLock, Plant::LinkToFile, ""},
      {"link at the package's lock", packageLock, Plant::LinkToFile, ""},
      {"FIFO at the package's lock", packageLock, Plant::Fifo, ""},
  };
  const auto outsideBefore = SnapshotTree(outside);
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fw::DeleteFolderTree(fw::Utf8ToWide(cache));
    fw::DeleteFolderTree(fw::Utf8ToWide(state));
    const std::string target = MakeInstallation("Q" + std::to_string(index++));
    const auto targetBefore = SnapshotTree(target);
    const std::string at = row.at(target);
    fs::create_directories(fs::path(at).parent_path());
    switch (row.plant) {
      case Plant::LinkToFile:
        fs::create_symlink(outside + "/victim.zip", at);
        break;
      case Plant::LinkToFolder:
        fs::create_directory_symlink(outside + "/folder", at);
        break;
      case Plant::Fifo:
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        break;
      case Plant::File:
        WriteFile(at, "not a folder");
        break;
    }
    sink = RecordingSink();
    auto job = MakeJob(Request(target));
    job->environment.stateFolder = fw::Utf8ToWide(state);
    bool succeeded = false;
    {
      const Watchdog watchdog(std::string("a run with a ") + row.what, std::chrono::seconds(120));
      succeeded = job->Run();
    }
    EXPECT_EQ(SnapshotTree(outside), outsideBefore);
    if (row.error.empty()) {
      EXPECT_TRUE(succeeded);
      EXPECT_EQ(ReadFile(target + "/Quarrix"), "#!/bin/sh\necho new\n");
      continue;
    }
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(SnapshotTree(target), targetBefore);
    const std::string expected = row.error == "<locks>"
                                     ? "Error: Cannot create the lock file: " + folderLock(target) +
                                           " - its folder is a symbolic link, which is never followed"
                                     : row.error;
    EXPECT_NE(std::find(sink.log.begin(), sink.log.end(), fw::Utf8ToWide(expected)), sink.log.end())
        << "expected: " << expected << "\nlog:\n"
        << LogText(sink.log);
  }
}

TEST(DownloadCache, PathsStayBelowTheCache) {
  EXPECT_EQ(
      fw::CachedPackagePath(L"/c", L"https://updates.example.com:8443/", L"Quarrix/app/V5/main/Q_1.zip"),
      L"/c/updates.example.com_8443/Quarrix/app/V5/main/Q_1.zip");
  for (const wchar_t* bad : {L"../x.zip", L"Quarrix/../../x.zip", L"/abs.zip", L"a//b.zip", L"a/./b.zip"}) {
    EXPECT_EQ(fw::CachedPackagePath(L"/c", L"https://h/", bad), L"") << fw::WideToUtf8(bad);
  }
}

TEST(DownloadCache, PruningByAgeAndSize) {
  TempDir dir;
  const auto now = fs::file_time_type::clock::now();
  const auto age = [&](const std::string& name, std::size_t bytes, std::chrono::hours hoursAgo) {
    WriteFile(dir / name, std::string(bytes, 'x'));
    fs::last_write_time(dir / name, now - hoursAgo);
  };
  age("h/old.zip", 10, std::chrono::hours(24 * 40));        // past the age limit
  age("h/kept-old.zip", 10, std::chrono::hours(24 * 40));   // past it, but this job's
  age("h/a/lru.zip", 600, std::chrono::hours(48));          // oldest of the rest: goes for size
  age("h/a/recent.zip", 600, std::chrono::hours(24));       // fits once the oldest is gone
  age("h/b/in-use.zip", 600, std::chrono::hours(0));        // used just now: stays in any case
  fs::create_symlink("/etc/hostname", dir / "h/link.zip");  // never followed, never counted
  fw::CacheLimits limits;
  limits.maxBytes = 1300;
  fw::PruneDownloadCache(fw::Utf8ToWide(dir.path()), limits, {fw::Utf8ToWide(dir / "h/kept-old.zip")});
  EXPECT_FALSE(fs::exists(dir / "h/old.zip"));
  EXPECT_TRUE(fs::exists(dir / "h/kept-old.zip"));
  EXPECT_FALSE(fs::exists(dir / "h/a/lru.zip"));
  EXPECT_TRUE(fs::exists(dir / "h/a/recent.zip"));
  EXPECT_TRUE(fs::exists(dir / "h/b/in-use.zip"));
  EXPECT_TRUE(fs::exists("/etc/hostname"));
}

// Another run may be about to download into a folder it has just made, or
// hold a package it has yet to extract: a prune leaves both, and still
// removes what is old and unused.
TEST(DownloadCache, PruningSparesFreshFoldersAndLockedPackages) {
  TempDir dir;
  const std::string cache = dir / "downloads";
  const std::wstring state = fw::Utf8ToWide(dir / "state");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 40);
  for (const char* name : {"h/locked.zip", "h/unlocked.zip"}) {
    WriteFile(cache + "/" + name, "x");
    fs::last_write_time(cache + "/" + name, old);
  }
  fs::create_directories(cache + "/h/fresh");
  fs::create_directories(cache + "/h/stale");
  fs::last_write_time(cache + "/h/stale", old);
  fw::FolderLock other;
  fw::LockHolder holder;
  std::wstring error;
  ASSERT_EQ(other.Acquire(fw::PackageLockPath(state, fw::JoinPath(fw::Utf8ToWide(cache), L"h/locked.zip")),
                          holder, error),
            fw::FolderLock::Result::Acquired);

  fw::PruneDownloadCache(fw::Utf8ToWide(cache), fw::CacheLimits{}, {}, state);
  EXPECT_TRUE(fs::exists(cache + "/h/locked.zip"));
  EXPECT_FALSE(fs::exists(cache + "/h/unlocked.zip"));
  EXPECT_TRUE(fs::exists(cache + "/h/fresh"));
  EXPECT_FALSE(fs::exists(cache + "/h/stale"));
}

}  // namespace
}  // namespace fwtest
