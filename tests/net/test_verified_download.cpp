// Downloads checked against the server's MD5 sum.

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "net_fixture.h"
#include "repo/build_name.h"

namespace {

using fw::FetchResult;
using fwtest::Pattern;

class VerifiedDownloadTest : public fwtest::NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    content = Pattern(300000);
    Publish("Quarrix/app/V5/main/Quarrix_20240101.zip", content);
    package = fw::ParseBuildName(L"Quarrix/app/V5/main", L"Quarrix_20240101.zip");
  }
  std::wstring Failure(const std::wstring& reason) const {
    return L"Quarrix_20240101.zip download failed\r\n127.0.0.1:" + std::to_wstring(server.Port()) + L": " +
           reason + L"\r\n";
  }
  bool LocalExists() const { return std::filesystem::exists(tmp / "pkg.zip"); }
  // The sum is asked for alongside the file, so only the file's requests keep an order.
  std::vector<fw::RequestRecord> FileRequests() const {
    std::vector<fw::RequestRecord> files;
    for (const auto& request : server.Requests()) {
      if (request.target.find(md5Match) == std::string::npos) files.push_back(request);
    }
    return files;
  }

  std::string content;
  fw::BuildInfo package;
  const std::string md5Match = "filemd5.php";
};

TEST_F(VerifiedDownloadTest, DownloadsAndRecordsTheSize) {
  std::wstring error;
  ASSERT_EQ(client->DownloadVerified(package, Local("pkg.zip"), {}, error), FetchResult::Ok)
      << fw::WideToUtf8(error);
  EXPECT_EQ(package.size, content.size());
  EXPECT_EQ(fwtest::ReadFile(tmp / "pkg.zip"), content);
  std::vector<std::string> targets;
  for (const auto& request : server.Requests()) targets.push_back(request.target);
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets,
            (std::vector<std::string>{
                "/ApplicationUpdate/Quarrix/app/V5/main/Quarrix_20240101.zip",
                "/filemd5.php?FilePath=/ApplicationUpdate/Quarrix/app/V5/main/Quarrix_20240101.zip"}));
}

// The file arrives while the server still works out its sum; a sum that then
// cannot be had is the failure reported, and what arrived stays.
TEST_F(VerifiedDownloadTest, TheSumIsAskedForWhileTheFileArrives) {
  server.AddFault({.match = md5Match, .delayMs = 3000, .status = 404});
  std::wstring error;
  std::uint64_t bytesSeen = 0;
  const auto noteProgress = [&](std::uint64_t done, std::uint64_t) {
    bytesSeen = done;
    return true;
  };
  EXPECT_EQ(client->DownloadVerified(package, Local("pkg.zip"), noteProgress, error), FetchResult::Failed);
  EXPECT_EQ(error, Failure(L"HTTP 404"));
  EXPECT_GT(bytesSeen, 0u) << "no byte of the file arrived before the sum's answer";
  EXPECT_TRUE(LocalExists());
  EXPECT_EQ(package.size, 0u);
}

TEST_F(VerifiedDownloadTest, Md5BodyRules) {
  std::wstring md5;
  std::wstring error;
  ASSERT_EQ(client->GetServerMd5(0, package, md5, error), FetchResult::Ok);
  std::string upper = fw::WideToUtf8(md5);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // Upper case with CR LF is accepted and compared in lower case.
  server.AddFault({.match = md5Match, .status = 200, .body = " " + upper + "\r\n"});
  std::wstring accepted;
  EXPECT_EQ(client->GetServerMd5(0, package, accepted, error), FetchResult::Ok);
  EXPECT_EQ(accepted, md5);

  const std::string rejected[] = {fw::WideToUtf8(md5) + "  Quarrix_20240101.zip",
                                  "\"" + fw::WideToUtf8(md5) + "\"", "\xEF\xBB\xBF" + fw::WideToUtf8(md5),
                                  fw::WideToUtf8(md5).substr(1), ""};
  for (const auto& body : rejected) {
    server.AddFault({.match = md5Match, .status = 200, .body = body});
    EXPECT_EQ(client->GetServerMd5(0, package, accepted, error), FetchResult::Failed) << body;
    EXPECT_EQ(error, L"MD5 not available on server");
  }
  EXPECT_EQ(client->GetServerMd5(1, package, accepted, error), FetchResult::Failed);
}

// Bytes that are known wrong, or of a package the server no longer has, go;
// bytes that only failed to arrive stay for the next attempt to resume.
TEST_F(VerifiedDownloadTest, FailuresKeepOnlyWhatCanBeResumed) {
  const struct {
    fw::FaultRule fault;
    std::wstring reason;
    bool partialKept;
  } cases[] = {
      {{.match = md5Match, .status = 200, .body = "0123456789abcdef0123456789abcdef Quarrix_20240101.zip"},
       L"MD5 not available on server",
       true},
      // With a partial file the mismatch is tried once more from nothing, then fails.
      {{.match = md5Match, .status = 200, .body = "0123456789abcdef0123456789abcdef"},
       L"MD5 mismatch",
       false},
      {{.match = md5Match, .status = 404}, L"HTTP 404", true},
      {{.match = "/ApplicationUpdate/Quarrix", .status = 404}, L"HTTP 404", false},
      {{.match = "/ApplicationUpdate/Quarrix", .times = 4, .status = 503}, L"HTTP 503", true},
  };
  int version = 10;
  for (const auto& c : cases) {
    // Each case has a package of its own: a request the last case gave up on
    // may reach the server only now, and must not use up this case's fault.
    const std::string folder = "Quarrix/app/V" + std::to_string(++version) + "/main";
    Publish(folder + "/Quarrix_20240101.zip", content);
    package = fw::ParseBuildName(fw::Utf8ToWide(folder), L"Quarrix_20240101.zip");
    const std::string sumMatch = md5Match + "?FilePath=/ApplicationUpdate/" + folder + "/";
    fw::FaultRule fault = c.fault;
    fault.match = fault.match == md5Match ? sumMatch : "/ApplicationUpdate/" + folder + "/";
    fwtest::WriteFile(tmp / "pkg.zip", content.substr(0, 1000));  // a partial file from an earlier run
    server.ClearFaults();
    // The sum's request names the file too: it is answered as it should be.
    if (c.fault.match != md5Match) server.AddFault({.match = sumMatch});
    server.AddFault(fault);
    std::wstring error;
    EXPECT_EQ(client->DownloadVerified(package, Local("pkg.zip"), {}, error), FetchResult::Failed);
    EXPECT_EQ(error, Failure(c.reason));
    EXPECT_EQ(LocalExists(), c.partialKept) << fw::WideToUtf8(c.reason);
    EXPECT_EQ(package.size, 0u);
  }
}

// A connection that fails for good leaves what arrived; the next call (the
// next run) resumes from there and the server sees the range.
TEST_F(VerifiedDownloadTest, DroppedDownloadResumesOnTheNextCall) {
  server.AddFault({.match = md5Match});
  server.AddFault({.match = "/ApplicationUpdate/Quarrix", .times = 4, .dropAfterBytes = 50000});
  std::wstring error;
  EXPECT_EQ(client->DownloadVerified(package, Local("pkg.zip"), {}, error), FetchResult::Failed);
  EXPECT_EQ(error, Failure(L"Connection dropped"));
  const auto kept = std::filesystem::file_size(tmp / "pkg.zip");
  // Four attempts, each resuming the last (what a cut connection delivers
  // before it closes may fall short of the 50,000 bytes sent).
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, 200000u);
  server.ClearRequests();
  EXPECT_EQ(client->DownloadVerified(package, Local("pkg.zip"), {}, error), FetchResult::Ok);
  EXPECT_EQ(fwtest::ReadFile(tmp / "pkg.zip"), content);
  EXPECT_EQ(FileRequests().back().range, "bytes=" + std::to_string(kept) + "-");
}

TEST_F(VerifiedDownloadTest, CompleteLocalFiles) {
  // Complete and correct: nothing transferred, accepted.
  fwtest::WriteFile(tmp / "pkg.zip", content);
  std::wstring error;
  bool reported = false;
  const auto noteProgress = [&](std::uint64_t, std::uint64_t) { return reported = true; };
  EXPECT_EQ(client->DownloadVerified(package, Local("pkg.zip"), noteProgress, error), FetchResult::Ok);
  EXPECT_FALSE(reported);
  EXPECT_EQ(package.size, content.size());

  // Complete but corrupt, or a partial file of another edition of the
  // package: the resumed file fails the check, so it is fetched once more
  // from nothing, without a range, and then matches.
  std::string corrupt = content;
  corrupt[1234] ^= 0x55;
  for (const std::string& stale : {corrupt, std::string(1000, 'G')}) {
    fwtest::WriteFile(tmp / "pkg.zip", stale);
    package.size = 0;
    server.ClearRequests();
    EXPECT_EQ(client->DownloadVerified(package, Local("pkg.zip"), {}, error), FetchResult::Ok)
        << fw::WideToUtf8(error);
    EXPECT_EQ(fwtest::ReadFile(tmp / "pkg.zip"), content);
    EXPECT_EQ(package.size, content.size());
    EXPECT_EQ(server.Requests().size(), 3u) << "one sum, two downloads";
    const auto files = FileRequests();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].range, "bytes=" + std::to_string(stale.size()) + "-");
    EXPECT_EQ(files[1].range, "") << "the second download starts from nothing";
  }
}

TEST_F(VerifiedDownloadTest, CancelKeepsThePartialFile) {
  std::wstring error;
  const auto cancel = [](std::uint64_t, std::uint64_t) { return false; };
  EXPECT_EQ(client->DownloadVerified(package, Local("pkg.zip"), cancel, error), FetchResult::Cancelled);
  EXPECT_EQ(error, L"Cancelled");
  EXPECT_TRUE(LocalExists());
  EXPECT_LT(std::filesystem::file_size(tmp / "pkg.zip"), content.size());
  // The next call resumes from it.
  EXPECT_EQ(client->DownloadVerified(package, Local("pkg.zip"), {}, error), FetchResult::Ok);
  EXPECT_EQ(FileRequests().back().range.rfind("bytes=", 0), 0u);
}

}  // namespace
