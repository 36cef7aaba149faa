// Listings, the server check, version discovery and channel lists against a
// real repository tree.

#include <gtest/gtest.h>

#include "net_fixture.h"
#include "repo/product_table.h"

namespace {

using fw::FetchResult;

// Fixture on top of NetFixture, which supplies the server, the client, Publish and faults. The
// helpers rebuild exact error texts and flatten result lists to names, so each test can compare
// whole vectors.
class RepositoryTest : public fwtest::NetFixture {
 protected:
  std::wstring Host() const { return L"127.0.0.1:" + std::to_wstring(server.Port()); }
  std::wstring ListError(const std::wstring& folder, const std::wstring& reason) const {
    return folder + L" could not be listed\r\n" + Host() + L": " + reason + L"\r\n";
  }
  static std::vector<std::wstring> Names(const std::vector<fw::FileListEntry>& entries) {
    std::vector<std::wstring> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    return names;
  }
  static std::vector<std::wstring> FileNames(const std::vector<fw::BuildInfo>& builds) {
    std::vector<std::wstring> names;
    for (const auto& build : builds) names.push_back(build.fileName);
    return names;
  }
};

TEST_F(RepositoryTest, ListingResponses) {
  // The cases set out the listing rules. The header must be exactly FileList: case matters, and no
  // bytes may come before it. An empty body fails. A 503 whose body has the header is Ok but gives
  // no names. Without the header, the status is the reported reason, and a 404 fails even with a
  // valid header. In the mixed body, blank lines go, and a trailing tab is trimmed. Names with
  // spaces, slashes, backslashes, a double dot or non-ASCII bytes are dropped, "." is kept, and an
  // unterminated last line counts.
  const struct {
    int status;
    std::string body;
    FetchResult result;
    std::vector<std::wstring> names;
    std::wstring reason;
  } cases[] = {
      {200, "FileList\r\nV5\r\nV6__\r\n", FetchResult::Ok, {L"V5", L"V6__"}, L""},
      {200,
       "FileList\n\n  Build_20240101.zip\t\n\na..b.zip\n../x\nwith space.zip\nSub/Folder\nback\\slash\n"
       "caf\xC3\xA9.zip\n..\n.\nlast",
       FetchResult::Ok,
       {L"Build_20240101.zip", L".", L"last"},
       L""},
      {200, "FileList", FetchResult::Ok, {}, L""},
      {200, "filelist\nA.zip\n", FetchResult::Failed, {}, L"Unexpected file list response"},
      {200,
       "\xEF\xBB\xBF"
       "FileList\nA.zip\n",
       FetchResult::Failed,
       {},
       L"Unexpected file list response"},
      {200, "", FetchResult::Failed, {}, L"Unexpected file list response"},
      {503, "FileList\nignored.zip\n", FetchResult::Ok, {}, L""},
      {503, "<html>busy</html>", FetchResult::Failed, {}, L"HTTP 503"},
      {404, "FileList\n", FetchResult::Failed, {}, L"HTTP 404"},
  };
  for (const auto& c : cases) {
    // Each case points the listing query for this folder at its own status and body.
    server.AddFault({.match = "dir=/ApplicationUpdate/Quarrix/app", .status = c.status, .body = c.body});
    // Output starts with a stale entry. On success the whole vector must equal the expected names,
    // so ListFolder replaces the vector instead of appending.
    std::vector<fw::FileListEntry> names{{L"stale"}};
    std::wstring error;
    EXPECT_EQ(client->ListFolder(L"Quarrix/app", names, error), c.result) << c.body;
    if (c.result == FetchResult::Ok) {
      EXPECT_EQ(Names(names), c.names) << c.body;
    } else {
      EXPECT_EQ(error, ListError(L"Quarrix/app", c.reason)) << c.body;
    }
  }
}

// Lists a real tree. Only direct children come back (V5 and readme.txt, not deeper files), and a
// folder that does not exist lists as Ok and empty.
TEST_F(RepositoryTest, ListingOfARealFolderAndAMissingOne) {
  Publish("Quarrix/app/V5/main/Q_20240101.zip", "x");
  Publish("Quarrix/app/readme.txt", "x");
  std::vector<fw::FileListEntry> names;
  std::wstring error;
  ASSERT_EQ(client->ListFolder(L"Quarrix/app", names, error), FetchResult::Ok) << fw::WideToUtf8(error);
  EXPECT_EQ(Names(names), (std::vector<std::wstring>{L"V5", L"readme.txt"}));
  // Reuses the vector from the first call, so the empty result shows it was cleared.
  ASSERT_EQ(client->ListFolder(L"Quarrix/config/V9", names, error), FetchResult::Ok);
  EXPECT_TRUE(names.empty());
  const auto requests = server.Requests();
  // The query form is filelistv2.php with dir set to /ApplicationUpdate/ plus the folder.
  EXPECT_EQ(requests.front().target, "/filelistv2.php?dir=/ApplicationUpdate/Quarrix/app");
}

TEST_F(RepositoryTest, ResponseTooLargeIsAListingFailure) {
  // No match field, so any request gets this body: the header plus 4,194,304 bytes, which the
  // client rejects as too large.
  server.AddFault({.status = 200, .body = "FileList\n" + std::string(4194304, 'a')});
  std::vector<fw::FileListEntry> names;
  std::wstring error;
  EXPECT_EQ(client->ListFolder(L"Fetchwell", names, error), FetchResult::Failed);
  EXPECT_EQ(error, ListError(L"Fetchwell", L"Response too large"));
}

TEST_F(RepositoryTest, CheckServer) {
  std::wstring error;
  // Indexes 1 and -1 are both refused as Invalid server, and neither changes the current server.
  EXPECT_FALSE(client->CheckServer(1, error));
  EXPECT_EQ(error, L"Invalid server");
  EXPECT_FALSE(client->CheckServer(-1, error));
  EXPECT_EQ(client->CurrentServer(), 0);

  // A zip with an empty stem and a non-zip file both fail to count as an updater, so the check
  // fails and names the host and folder.
  Publish("Fetchwell/.zip", "x");
  Publish("Fetchwell/notes.txt", "x");
  EXPECT_FALSE(client->CheckServer(0, error));
  EXPECT_EQ(error, Host() + L": no updater published in /ApplicationUpdate/Fetchwell/");

  // A 404 on the Fetchwell listing reports the listing error, not the no-updater message.
  server.AddFault({.match = "Fetchwell", .status = 404});
  EXPECT_FALSE(client->CheckServer(0, error));
  EXPECT_EQ(error, ListError(L"Fetchwell", L"HTTP 404"));

  // An upper-case .ZIP still counts. A successful check also runs version discovery, which fills
  // in V5 for the first product.
  Publish("Fetchwell/Fetchwell_20240101.ZIP", "x");
  Publish("Quarrix/app/V5/main/Q_20240101.zip", "x");
  EXPECT_TRUE(client->CheckServer(0, error)) << fw::WideToUtf8(error);
  ASSERT_EQ(client->Products()[0].versions.size(), 1u);
  EXPECT_EQ(client->Products()[0].versions[0].label, L"V5");
}

TEST_F(RepositoryTest, CheckServerMakesTheCheckedServerCurrentEvenOnFailure) {
  // The first server points at port 1, which is expected to fail; the second is the fixture
  // server.
  fw::HttpClient two({{L"Dead", L"https://127.0.0.1:1"}, {L"Test", Url()}});
  two.SetTrustedCaFile(fw::Utf8ToWide(server.CaFile()));
  // Base URLs gain a trailing slash.
  EXPECT_EQ(two.BaseUrls()[0], L"https://127.0.0.1:1/");
  Publish("Fetchwell/Fetchwell_20240101.zip", "x");
  std::wstring error;
  EXPECT_FALSE(two.CheckServer(0, error));
  // Only the prefix is compared, since the rest of the message is the transport's wording.
  EXPECT_EQ(error.rfind(L"Fetchwell could not be listed\r\n127.0.0.1:1: ", 0), 0u) << fw::WideToUtf8(error);
  // The checked server becomes current even though its check failed; checking index 1 then moves
  // it.
  EXPECT_EQ(two.CurrentServer(), 0);
  EXPECT_TRUE(two.CheckServer(1, error));
  EXPECT_EQ(two.CurrentServer(), 1);
}

TEST_F(RepositoryTest, VersionDiscoveryOrderAndAvailability) {
  // Of these folders, Vx, V5a, V5- and V1000 yield no version. V007 reads as 7, lower-case v5 is
  // accepted, and folders ending in underscores are listed but unavailable.
  for (const char* folder : {"V4", "V6_", "v5", "V10", "V5__", "V1000", "Vx", "V5a", "V5-", "V007"}) {
    Publish(std::string("Quarrix/app/") + folder + "/main/keep", "x");
  }
  // A plain file named V3 also becomes a version, since listing entries are not told apart from
  // folders.
  Publish("Quarrix/app/V3", "a file is listed too, and has a valid name");
  // The second product's listing fails, so it ends with no versions.
  server.AddFault({.match = "Tovenly/app", .times = -1, .status = 500, .body = "oops"});
  client->DiscoverVersions();
  const auto& quarrix = client->Products()[0].versions;
  std::vector<std::wstring> labels;
  std::vector<bool> available;
  for (const auto& version : quarrix) {
    labels.push_back(version.label);
    available.push_back(version.available);
  }
  // Published ones first, each group by number descending; V007 reads as 7.
  EXPECT_EQ(labels, (std::vector<std::wstring>{L"V10", L"V7", L"V5", L"V4", L"V3", L"V6", L"V5"}));
  EXPECT_EQ(available, (std::vector<bool>{true, true, true, true, true, false, false}));
  // The v5 entry keeps its folder spelling, and its key is that folder in lower case.
  EXPECT_EQ(quarrix[2].folder, L"v5");
  EXPECT_EQ(quarrix[2].key, L"v5");
  EXPECT_TRUE(client->Products()[1].versions.empty());

  // A product whose listing fails keeps what it had.
  server.AddFault({.match = "Quarrix/app", .status = 500, .body = "oops"});
  // After a 500 on Quarrix, the seven entries from the earlier discovery stay.
  client->DiscoverVersions();
  EXPECT_EQ(client->Products()[0].versions.size(), 7u);
}

// Only names ending in .zip (any case) with a non-empty stem count, so .zip and readme.txt are
// dropped. X.ZIP, which has no date, comes first; after it, the timed build comes before the
// same-day build that has no time.
TEST_F(RepositoryTest, PackagesAreZipFilesNewestFirst) {
  for (const char* name :
       {"B_20231231.zip", "B_20240101.zip", "B_20240101_120000.zip", "X.ZIP", ".zip", "readme.txt"}) {
    Publish(std::string("Fetchwell/") + name, "x");
  }
  // Starts with one default entry; getting exactly four results shows the list is replaced.
  std::vector<fw::BuildInfo> packages{fw::BuildInfo{}};
  std::wstring error;
  ASSERT_TRUE(client->ListPackages(L"Fetchwell", packages, error));
  EXPECT_EQ(FileNames(packages), (std::vector<std::wstring>{L"X.ZIP", L"B_20240101_120000.zip",
                                                            L"B_20240101.zip", L"B_20231231.zip"}));
  EXPECT_EQ(packages[1].path, L"Fetchwell/B_20240101_120000.zip");
  // The date and time parts are formatted with dashes and colons.
  EXPECT_EQ(packages[1].dateLabel, L"2024-01-01 12:00:00");
}

class ChannelListsTest : public RepositoryTest {
 protected:
  // Publishes main, beta and ext folders under app/V5, a per-version and a shared resource, and
  // shared configs with mixed case plus a non-zip.
  void SetUp() override {
    RepositoryTest::SetUp();
    for (const char* path :
         {"Quarrix/app/V5/main/Quarrix_20240101.zip", "Quarrix/app/V5/main/Quarrix_20240301.zip",
          "Quarrix/app/V5/beta/Quarrix_20240401_beta.zip", "Quarrix/app/V5/ext/Ext_20240101.zip",
          "Quarrix/app/V5/ext/Ext_20240201.zip", "Quarrix/resource/V5/Res_20240101.zip",
          "Quarrix/resource/Res_shared_20230101.zip", "Quarrix/config/mill_b_20240101.zip",
          "Quarrix/config/Mill_A_20240101.zip", "Quarrix/config/mill_a_20230101.zip",
          "Quarrix/config/Lathe.zip", "Quarrix/config/notes.txt"}) {
      Publish(path, "x");
    }
    product = client->Products()[0];
    // The version is built directly, not discovered: it is available, with number 5.
    version = fw::MakeVersionInfo(product, L"V5", 5, false);
  }
  fw::ProductInfo product;
  fw::VersionInfo version;
};

// Stable reads builds from main, newest first. It also reads the version's own resource and the
// newest ext package. With no config/V5 folder it uses the shared configs, without notes.txt.
TEST_F(ChannelListsTest, StableChannelWithSharedConfigs) {
  fw::PackageLists lists;
  std::wstring error;
  ASSERT_TRUE(client->ReadChannelLists(product, version, fw::ReleaseChannel::Stable, lists, error))
      << fw::WideToUtf8(error);
  EXPECT_TRUE(lists.hasBuilds);
  EXPECT_EQ(FileNames(lists.builds),
            (std::vector<std::wstring>{L"Quarrix_20240301.zip", L"Quarrix_20240101.zip"}));
  EXPECT_TRUE(lists.hasResources);
  // The per-version resource wins over the shared one.
  EXPECT_EQ(lists.resources.path, L"Quarrix/resource/V5/Res_20240101.zip");
  EXPECT_TRUE(lists.hasExt);
  // Of the two ext packages, only the newest is kept.
  EXPECT_EQ(lists.ext.fileName, L"Ext_20240201.zip");
  // By name ignoring case, then file name ignoring case.
  EXPECT_EQ(FileNames(lists.configs),
            (std::vector<std::wstring>{L"Lathe.zip", L"mill_a_20230101.zip", L"Mill_A_20240101.zip",
                                       L"mill_b_20240101.zip"}));
  EXPECT_EQ(lists.configs[0].path, L"Quarrix/config/Lathe.zip");
}

TEST_F(ChannelListsTest, BetaChannelAndVersionOwnFolders) {
  // Once config/V5 exists, it replaces the shared configs entirely.
  Publish("Quarrix/config/V5/Only_20240101.zip", "x");
  fw::PackageLists lists;
  std::wstring error;
  ASSERT_TRUE(client->ReadChannelLists(product, version, fw::ReleaseChannel::Beta, lists, error));
  EXPECT_EQ(FileNames(lists.builds), std::vector<std::wstring>{L"Quarrix_20240401_beta.zip"});
  EXPECT_EQ(FileNames(lists.configs), std::vector<std::wstring>{L"Only_20240101.zip"});

  // Nothing at all for another version: empty lists, still a success.
  const auto v9 = fw::MakeVersionInfo(product, L"V9", 9, false);
  ASSERT_TRUE(client->ReadChannelLists(product, v9, fw::ReleaseChannel::Stable, lists, error));
  EXPECT_FALSE(lists.hasBuilds);
  EXPECT_FALSE(lists.hasExt);
  EXPECT_EQ(lists.resources.fileName, L"Res_shared_20230101.zip");
  EXPECT_EQ(lists.configs.size(), 4u);
}

// A folder that is simply absent lists as empty, but an HTTP 404 on any of these four listings
// fails the whole read and names that folder.
TEST_F(ChannelListsTest, AFailingListingFailsTheRead) {
  const std::pair<std::string, std::wstring> cases[] = {
      {"Quarrix/app/V5/main", L"Quarrix/app/V5/main"},
      {"Quarrix/resource/V5", L"Quarrix/resource/V5"},
      {"Quarrix/app/V5/ext", L"Quarrix/app/V5/ext"},
      {"Quarrix/config/V5", L"Quarrix/config/V5"},
  };
  for (const auto& [match, folder] : cases) {
    server.AddFault({.match = match, .status = 404});
    fw::PackageLists lists;
    std::wstring error;
    EXPECT_FALSE(client->ReadChannelLists(product, version, fw::ReleaseChannel::Stable, lists, error));
    EXPECT_EQ(error, ListError(folder, L"HTTP 404"));
  }
}

}  // namespace
