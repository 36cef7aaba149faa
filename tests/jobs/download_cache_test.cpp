// Packages kept between runs: resumed after a connection that failed for
// good, used again without a transfer, pruned by age and size.

#include <filesystem>

#include "common/paths.h"
#include "common/text.h"
#include "job_fixture.h"
#include "jobs/download_cache.h"

namespace fwtest {
namespace {

namespace fs = std::filesystem;

const std::string kAppName = "Quarrix_20240315.zip";
const std::string kAppPath = "/ApplicationUpdate/Quarrix/app/V5/main/" + kAppName;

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
    fw::JobRequest request = BaseRequest(true, target);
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

}  // namespace
}  // namespace fwtest
