// Publishing a repository as static files: the answers are the repository
// server's, byte for byte; names the client would refuse stay out; a second
// publish hashes only what changed.

#include <sys/file.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "common/text.h"
#include "net/http_client.h"
#include "repo_server/publish.h"
#include "repo_server/repo_server.h"
#include "tools_fixture.h"

namespace {

namespace fs = std::filesystem;

class PublishTest : public ::testing::Test {
 protected:
  // Every package gets the same fixed modification time, so a file written again keeps its old
  // mtime and only its size, content or change time tell the two writes apart.
  void Put(const std::string& relative, const std::string& content = "package") {
    fwtest::WriteFile(Repo(relative), content);
    fwtest::SetModificationTime(Repo(relative), 1'700'000'000);
  }
  // With no argument this is the repository root with a trailing slash; the fs::path built from
  // tmp is turned back into a string for the helpers that take strings.
  std::string Repo(const std::string& relative = "") const { return tmp / ("repo/" + relative); }
  // The default clock lies an hour past the real one, so every file the test wrote is old enough
  // to be recorded without a recheck.
  fw::PublishReport Publish(fw::WallClock clock = fwtest::AnHourAhead) {
    fw::PublishReport report;
    std::string error;
    // EXPECT rather than ASSERT: a failed publish is reported with its error, and the caller still
    // gets the report and goes on.
    EXPECT_TRUE(fw::PublishRepository({.root = Repo(), .clock = clock}, report, error)) << error;
    return report;
  }
  // The root's listing is "@filelist" right under repo/, every other folder's is
  // "<folder>/@filelist"; an empty folder name selects the root.
  std::string Listing(const std::string& folder) const {
    return fwtest::ReadFile(Repo(folder.empty() ? "@filelist" : folder + "/@filelist"));
  }

  fwtest::TempDir tmp;
};

TEST_F(PublishTest, AnswersAreWhatTheRepositoryServerAnswers) {
  // 300000 bytes, so that the size field of this file's manifest line can be checked below.
  Put("Fetchwell/Fetchwell_20261216.zip", std::string(300000, 'u'));
  Put("Quarrix/app/V12/main/Quarrix_20261120.zip");
  Put("Quarrix/app/V12/main/Quarrix_20261210_093000_hotfix_1.zip", "hotfix");
  // An empty file, whose answer must still be the server's sum of zero bytes.
  Put("Quarrix/app/V12/ext/readme.txt", "");
  Put("Quarrix/config/Mill-3_axis.ZIP", "config");
  // A folder with no files at all, which must still get a listing of its own.
  fs::create_directories(Repo("Quarrix/app/V13__"));

  // The server's answers, taken before the publish adds its own files.
  fw::RepoServer server(Repo(), tmp / "tls");
  ASSERT_TRUE(server.Start());
  fw::HttpClient client({{L"Test", fw::Utf8ToWide(server.BaseUrl())}});
  client.SetTrustedCaFile(fw::Utf8ToWide(server.CaFile()));
  // Each query goes over HTTPS to the running server, which is trusted through its own CA file; a
  // failed fetch fails the test naming the query.
  const auto answer = [&](const std::string& query) {
    std::string body;
    std::wstring error;
    EXPECT_EQ(client.GetToMemory(fw::Utf8ToWide(server.BaseUrl() + query), body, error), fw::FetchResult::Ok)
        << query;
    return body;
  };
  std::map<std::string, std::string> listings;
  std::map<std::string, std::string> sums;
  // Every folder and regular file under the root is queried; the keys are paths relative to the
  // root, the same form Listing and Repo take after the publish.
  for (const auto& entry : fs::recursive_directory_iterator(Repo())) {
    const std::string relative = fs::relative(entry.path(), Repo()).string();
    if (entry.is_directory())
      listings[relative] = answer("filelistv2.php?dir=/ApplicationUpdate/" + relative);
    if (entry.is_regular_file())
      sums[relative] = answer("filemd5.php?FilePath=/ApplicationUpdate/" + relative);
  }
  // The root is queried without a trailing path and kept under the empty key, which Listing maps
  // to the top "@filelist".
  listings[""] = answer("filelistv2.php?dir=/ApplicationUpdate");
  server.Stop();

  const fw::PublishReport report = Publish();
  // One listing per folder including the root, and on a first publish every regular file is
  // counted and hashed once.
  EXPECT_EQ(report.folders, listings.size());
  EXPECT_EQ(report.files, sums.size());
  EXPECT_EQ(report.hashed, sums.size());
  EXPECT_TRUE(report.leftOut.empty());
  for (const auto& [folder, body] : listings) EXPECT_EQ(Listing(folder), body) << folder;
  for (const auto& [file, body] : sums) {
    EXPECT_EQ(fwtest::ReadFile(Repo(file + "@md5")), body) << file;
    // Also checked against md5sum, so that the server and the publisher cannot agree on a wrong
    // sum.
    EXPECT_EQ(body, fwtest::SystemMd5(Repo(file))) << file;
  }
  // A listing is a "FileList" line followed by one name per line; the empty V13__ folder still
  // appears in its parent.
  EXPECT_EQ(Listing("Quarrix/app"), "FileList\nV12\nV13__\n");
  EXPECT_EQ(Listing("Quarrix/app/V13__"), "FileList\n");
  EXPECT_EQ(fwtest::FileMode(Repo("Quarrix/@filelist")) & 0444, 0444u);  // any web server may read it

  // Manifest lines are tab-separated: the kind, then the path (the root is "."), and for files the
  // size and MD5 followed by further fields, hence the match ending at the tab after the sum.
  const std::string manifest = fwtest::ReadFile(Repo("@manifest"));
  EXPECT_NE(manifest.find("folder\t.\n"), std::string::npos);
  EXPECT_NE(manifest.find("folder\tQuarrix/app/V13__\n"), std::string::npos);
  EXPECT_NE(manifest.find("file\tFetchwell/Fetchwell_20261216.zip\t300000\t" +
                          sums["Fetchwell/Fetchwell_20261216.zip"] + "\t"),
            std::string::npos);
}

// Each refused path must show up in report.leftOut as "path: reason" and nowhere in a listing; the
// two links point at a folder outside the root.
TEST_F(PublishTest, LeavesOutWhatTheClientWouldRefuseAndNeverFollowsLinks) {
  Put("Quarrix/app/V12/main/Good_20240101.zip");
  const struct {
    std::string path;
    std::string reason;
  } refused[] = {
      {"Quarrix/app/V12/main/with blank.zip", "a name the client refuses"},
      {"Quarrix/app/V12/main/a..b.zip", "a name the client refuses"},
      {"Quarrix/app/V12/main/Umlaut_\xC3\xA4.zip", "a name the client refuses"},
      {"Quarrix/app/V12/main/mail@example.zip", "a name the client refuses"},
      {"Quarrix/app/V12/main/back\\slash.zip", "a name the client refuses"},
      {"Quarrix/.git", "hidden name"},
      {"Quarrix/app/V12/main/.partial.zip", "hidden name"},
      {"Quarrix/outside", "symbolic link"},
      {"Quarrix/app/V12/main/linked.zip", "symbolic link"},
  };
  // The links are not written with Put; they are made below, once their target exists.
  for (const auto& r : refused) {
    if (r.reason != "symbolic link") Put(r.path);
  }
  fwtest::WriteFile(tmp / "secret/passwords.zip", "secret");
  fs::create_directory_symlink(tmp / "secret", Repo("Quarrix/outside"));
  fs::create_symlink(tmp / "secret/passwords.zip", Repo("Quarrix/app/V12/main/linked.zip"));

  const fw::PublishReport report = Publish();
  std::vector<std::string> expected;
  for (const auto& r : refused) expected.push_back(r.path + ": " + r.reason);
  std::vector<std::string> leftOut = report.leftOut;
  // Both are sorted because the order of leftOut follows the walk, which the test does not fix.
  std::sort(expected.begin(), expected.end());
  std::sort(leftOut.begin(), leftOut.end());
  EXPECT_EQ(leftOut, expected);
  EXPECT_EQ(Listing("Quarrix/app/V12/main"), "FileList\nGood_20240101.zip\n");
  // The hidden .git folder and the folder link are both absent, leaving app as Quarrix's only
  // entry.
  EXPECT_EQ(Listing("Quarrix"), "FileList\napp\n");
  EXPECT_FALSE(fs::exists(Repo("Quarrix/app/V12/main/linked.zip@md5")));
  // The linked folder still holds only its one file: no @filelist or @md5 was written into it.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(tmp / "secret"), fs::directory_iterator()),
            std::vector<fs::path>{tmp / "secret/passwords.zip"});  // nothing written behind the link
}

TEST_F(PublishTest, RepublishingHashesOnlyWhatChanged) {
  Put("Quarrix/app/V12/main/A_20240101.zip", "a");
  Put("Quarrix/app/V12/main/B_20240102.zip", "b");
  Put("Quarrix/config/Mill_20240101.zip", "mill");
  Put("Tovenly/app/V5/main/T_20240101.zip", "t");
  EXPECT_EQ(Publish().hashed, 4u);

  // Nothing changed: no file is hashed and no listing is written again, yet all four files are
  // still counted.
  fw::PublishReport again = Publish();
  EXPECT_EQ(again.hashed, 0u);
  EXPECT_EQ(again.listingsWritten, 0u);
  EXPECT_EQ(again.files, 4u);

  Put("Quarrix/app/V12/main/B_20240102.zip", "b, rebuilt");
  Put("Quarrix/app/V12/main/C_20240103.zip", "c");
  fs::remove(Repo("Quarrix/config/Mill_20240101.zip"));
  // The rewritten B and the new C make two hashes; the sum of the removed Mill package is the one
  // answer removed.
  const fw::PublishReport changed = Publish();
  EXPECT_EQ(changed.hashed, 2u);
  EXPECT_EQ(changed.answersRemoved, 1u);
  EXPECT_EQ(changed.listingsWritten, 2u);  // main and config; their parents list the same names
  EXPECT_EQ(fwtest::ReadFile(Repo("Quarrix/app/V12/main/B_20240102.zip@md5")),
            fwtest::SystemMd5(Repo("Quarrix/app/V12/main/B_20240102.zip")));
  EXPECT_FALSE(fs::exists(Repo("Quarrix/config/Mill_20240101.zip@md5")));
  // The config folder, now empty, keeps a listing with only its header line.
  EXPECT_EQ(Listing("Quarrix/config"), "FileList\n");

  // A sum damaged on disk is found and written again.
  fwtest::WriteFile(Repo("Quarrix/app/V12/main/A_20240101.zip@md5"), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(Publish().hashed, 1u);
  EXPECT_EQ(fwtest::ReadFile(Repo("Quarrix/app/V12/main/A_20240101.zip@md5")),
            fwtest::SystemMd5(Repo("Quarrix/app/V12/main/A_20240101.zip")));
}

// Under a clock one second after the file's change time the file is too recently changed to trust,
// so it is marked recheck and hashed on every publish until a later clock finds it settled.
TEST_F(PublishTest, AFileHashedSoonAfterAChangeIsHashedAgainNextTime) {
  Put("Quarrix/app/V12/main/A_20240101.zip");
  // The change time in nanoseconds, the unit the clock passed to Publish returns.
  const std::int64_t changedNs = fw::ReadFileVersion(Repo("Quarrix/app/V12/main/A_20240101.zip"))->ctimeNs;
  const auto secondAfterTheChange = [changedNs] { return changedNs + 1'000'000'000LL; };
  EXPECT_EQ(Publish(secondAfterTheChange).hashed, 1u);
  EXPECT_NE(fwtest::ReadFile(Repo("@manifest")).find("\trecheck\n"), std::string::npos);
  // Still within the second, so the file is hashed once more.
  EXPECT_EQ(Publish(secondAfterTheChange).hashed, 1u);
  EXPECT_EQ(Publish().hashed, 1u);  // settled now, and recorded so
  // Recorded as settled, the fourth publish hashes nothing.
  EXPECT_EQ(Publish().hashed, 0u);
}

TEST_F(PublishTest, RefusesAMissingFolderAndASecondPublishAtOnce) {
  fw::PublishReport report;
  std::string error;
  // A root that does not exist fails with an error naming that path.
  EXPECT_FALSE(fw::PublishRepository({.root = tmp / "nothing"}, report, error));
  EXPECT_EQ(error, "not a folder: " + tmp / "nothing");

  Put("Quarrix/app/V12/main/A_20240101.zip");
  // The test itself holds an exclusive flock on the root's @publish.lock, so the publish below
  // finds the folder busy.
  const int held = ::open(Repo("@publish.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_FALSE(fw::PublishRepository({.root = Repo()}, report, error));
  EXPECT_NE(error.find("another publish of this folder is running"), std::string::npos) << error;
  // The refused publish wrote nothing, not even the root listing.
  EXPECT_FALSE(fs::exists(Repo("@filelist")));
  ::close(held);
}

}  // namespace
