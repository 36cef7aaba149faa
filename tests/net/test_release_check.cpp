// Signed releases, as the client checks them against a repository that
// fetchwell-repo-server publish signed: the manifest before anything else,
// listings and downloads held to it, serials and expiry, and the key
// statements of a rotation. Without a trusted key nothing changes.

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "net_fixture.h"
#include "repo/build_name.h"
#include "repo/release_serials.h"
#include "repo_server/publish.h"
#include "signing/release_manifest.h"

namespace {

namespace fs = std::filesystem;
using fw::FetchResult;

class ReleaseCheckTest : public fwtest::NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    ASSERT_TRUE(fw::InitSigning());
    fw::GenerateKeyPair(publicKey, secretKey);
    Publish("Fetchwell/Fetchwell_20261201.zip", "updater");
    Publish("Quarrix/app/V12/main/Quarrix_20261210.zip", fwtest::Pattern(200000));
    SignedPublish();
    client->SetReleaseReport(
        [this](fw::ReleaseFinding, const std::wstring& line) { reports.push_back(fw::WideToUtf8(line)); });
    Trust({publicKey});
  }

  void SignedPublish(const fw::SecretKey* key = nullptr, int days = 30, std::string root = {},
                     std::string basePath = "/", int hoursAhead = 1) {
    fw::PublishReport report;
    std::string error;
    ASSERT_TRUE(fw::PublishRepository(
        {.root = root.empty() ? RepoRoot() : root,
         .clock = [hoursAhead] { return fw::SystemWallClockNs() + hoursAhead * 3600LL * 1'000'000'000; },
         .signingKey = key ? key : &secretKey,
         .expiresInDays = days,
         .basePath = basePath},
        report, error))
        << error;
  }
  // Puts the signed manifest of the repository at root in place of this one's.
  void TakeManifestOf(const std::string& root) {
    for (const char* name : {"/@release.manifest", "/@release.manifest.minisig"})
      Publish(name + 1, fwtest::ReadFile(root + name));
  }
  // Signs a manifest as an older publish wrote it: no repository record.
  void PublishUnbound(std::uint64_t serial) {
    fw::ReleaseManifest manifest;
    std::string error;
    ASSERT_TRUE(
        fw::ParseReleaseManifest(fwtest::ReadFile(RepoRoot() + "/@release.manifest"), manifest, error));
    manifest.bound = false;
    manifest.serial = serial;
    const std::string text = fw::FormatReleaseManifest(manifest);
    Publish("@release.manifest", text);
    Publish("@release.manifest.minisig", fw::SignData(secretKey, text, fw::ReleaseManifestComment(manifest)));
  }
  std::uint64_t PublishedSerial() {
    fw::ReleaseManifest manifest;
    std::string error;
    EXPECT_TRUE(
        fw::ParseReleaseManifest(fwtest::ReadFile(RepoRoot() + "/@release.manifest"), manifest, error));
    return manifest.serial;
  }
  void Trust(const std::vector<fw::PublicKey>& keys, std::function<std::int64_t()> now = {}) {
    fw::ReleaseTrust trust;
    for (const auto& key : keys) trust.keys.push_back({key, L"test key"});
    trust.stateFolder = fw::Utf8ToWide(tmp / "state");
    trust.unixNow = std::move(now);
    client->SetReleaseTrust(std::move(trust));
  }
  std::string Check() {
    std::wstring error;
    return client->CheckServer(0, error) ? "" : fw::WideToUtf8(error);
  }
  bool Reported(const std::string& part) const {
    for (const auto& line : reports) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // What a host that controls the folder does: new bytes and a matching MD5 answer.
  void Replace(const std::string& relative, const std::string& content) {
    Publish(relative, content);
    Publish(relative + "@md5",
            fwtest::RunCommand("md5sum '" + RepoRoot() + "/" + relative + "'").substr(0, 32));
  }
  FetchResult Download(std::wstring& error) {
    fw::BuildInfo package = fw::ParseBuildName(L"Quarrix/app/V12/main", L"Quarrix_20261210.zip");
    return client->DownloadVerified(package, Local("pkg.zip"), {}, error);
  }

  fw::PublicKey publicKey;
  fw::SecretKey secretKey;
  std::vector<std::string> reports;
};

TEST_F(ReleaseCheckTest, ASignedRepositoryIsVerifiedBeforeItsVersionsAreRead) {
  ASSERT_EQ(Check(), "");
  ASSERT_NE(client->VerifiedManifest(), nullptr);
  EXPECT_TRUE(Reported("Signed release verified: serial")) << ::testing::PrintToString(reports);
  EXPECT_TRUE(Reported("key " + fw::KeyIdText(publicKey.keyId) + " (test key)"));
  // The manifest and its signature come before the first version listing.
  const auto requests = server.Requests();
  std::size_t manifestAt = requests.size(), firstVersionListing = requests.size();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].target == "/ApplicationUpdate/@release.manifest.minisig") manifestAt = i;
    if (requests[i].target.find("Quarrix/app") != std::string::npos && firstVersionListing == requests.size())
      firstVersionListing = i;
  }
  EXPECT_LT(manifestAt, firstVersionListing);
  std::wstring error;
  EXPECT_EQ(Download(error), FetchResult::Ok) << fw::WideToUtf8(error);
  EXPECT_TRUE(fs::exists(tmp / "state/release-serials"));
}

TEST_F(ReleaseCheckTest, WithoutATrustedKeyNothingIsAskedAndTheLogSaysSoOnce) {
  Trust({});
  ASSERT_EQ(Check(), "");
  ASSERT_EQ(Check(), "");
  EXPECT_EQ(client->VerifiedManifest(), nullptr);
  EXPECT_EQ(reports,
            std::vector<std::string>{"The repository is used unsigned: no release key is trusted, so only "
                                     "the MD5 sums are checked."});
  for (const auto& request : server.Requests()) EXPECT_EQ(request.target.find("@release"), std::string::npos);
  // A package the manifest does not know is still used: the MD5 sum decides, as before.
  Replace("Quarrix/app/V12/main/Quarrix_20261210.zip", "other bytes");
  std::wstring error;
  EXPECT_EQ(Download(error), FetchResult::Ok) << fw::WideToUtf8(error);
}

TEST_F(ReleaseCheckTest, TheServerCheckFailsNamingTheFileTheKeyAndWhy) {
  fw::PublicKey otherKey;
  fw::SecretKey otherSecret;
  fw::GenerateKeyPair(otherKey, otherSecret);
  const std::string keyId = fw::KeyIdText(publicKey.keyId);
  struct Case {
    const char* what;
    std::function<void()> act;
    std::string file;
    std::string reason;
  };
  const std::string manifest = RepoRoot() + "/@release.manifest";
  const std::vector<Case> cases = {
      {"a key that is not trusted", [&] { Trust({otherKey}); },
       "@release.manifest.minisig (key " + keyId + ")",
       "signed by a key that is not trusted (no statement @key-" + keyId + ".pub"},
      {"signature removed", [&] { fs::remove(manifest + ".minisig"); }, "@release.manifest.minisig (no key)",
       "not published (HTTP 404)"},
      {"manifest changed after signing",
       [&] {
         fwtest::WriteFile(manifest, fwtest::ReadFile(manifest) + "file\tX.zip\t1\t" + std::string(64, '0') +
                                         "\t" + std::string(32, '0') + "\n");
       },
       "@release.manifest.minisig (key " + keyId + ")", "the signature does not match the file"},
      {"expired",
       [&] { Trust({publicKey}, [] { return fw::SystemWallClockNs() / 1'000'000'000 + 31 * 86400; }); },
       "@release.manifest (key " + keyId + ")", "expired on "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SignedPublish();
    Trust({publicKey});
    c.act();
    const std::string error = Check();
    EXPECT_NE(error.find("The signed release could not be verified: " + c.file), std::string::npos) << error;
    EXPECT_NE(error.find(Host() + ": " + c.reason), std::string::npos) << error;
    EXPECT_EQ(client->VerifiedManifest(), nullptr);
  }
}

TEST_F(ReleaseCheckTest, AnOlderSignedReleaseIsRefusedOnceANewerWasSeen) {
  const std::string older = fwtest::ReadFile(RepoRoot() + "/@release.manifest");
  const std::string olderSignature = fwtest::ReadFile(RepoRoot() + "/@release.manifest.minisig");
  SignedPublish();
  ASSERT_EQ(Check(), "");
  // The same serial again is fine (another run); an older one is not.
  ASSERT_EQ(Check(), "");
  fwtest::WriteFile(RepoRoot() + "/@release.manifest", older);
  fwtest::WriteFile(RepoRoot() + "/@release.manifest.minisig", olderSignature);
  const std::string error = Check();
  EXPECT_NE(error.find("seen before (an older release replayed?)"), std::string::npos) << error;
  // Another repository (another state folder) knows nothing of it.
  fw::ReleaseTrust fresh;
  fresh.keys.push_back({publicKey, L"test key"});
  fresh.stateFolder = fw::Utf8ToWide(tmp / "other-state");
  client->SetReleaseTrust(fresh);
  EXPECT_EQ(Check(), "");
}

TEST_F(ReleaseCheckTest, ListingsAndDownloadsAreHeldToTheManifest) {
  // A build the listing offers with its own MD5 answer, that the manifest does not name.
  Publish("Quarrix/app/V12/main/Quarrix_20261224.zip", "intruder");
  Replace("Quarrix/app/V12/main/Quarrix_20261224.zip", "intruder");
  Publish("Quarrix/app/V12/main/@filelist", "FileList\nQuarrix_20261210.zip\nQuarrix_20261224.zip\n");
  ASSERT_EQ(Check(), "");
  std::vector<fw::BuildInfo> packages;
  std::wstring error;
  ASSERT_TRUE(client->ListPackages(L"Quarrix/app/V12/main", packages, error));
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages[0].fileName, L"Quarrix_20261210.zip");
  EXPECT_TRUE(Reported(
      "Left out Quarrix/app/V12/main/Quarrix_20261224.zip: not named in the signed release manifest."));
  fw::BuildInfo intruder = fw::ParseBuildName(L"Quarrix/app/V12/main", L"Quarrix_20261224.zip");
  EXPECT_EQ(client->DownloadVerified(intruder, Local("intruder.zip"), {}, error), FetchResult::Failed);
  EXPECT_NE(error.find(L"not named in the signed release manifest"), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp / "intruder.zip"));

  const struct {
    const char* what;
    std::string content;
    const char* reason;
  } attacks[] = {
      {"another package of the same size, MD5 answer rewritten", fwtest::Pattern(199999) + "!",
       "SHA-256 differs from the signed release manifest"},
      {"a longer package, MD5 answer rewritten", fwtest::Pattern(200000) + "tail",
       "Server sent more than the 195 KB the release manifest names"},
      {"a shorter package, MD5 answer rewritten", fwtest::Pattern(1000),
       "size differs from the signed release manifest"},
  };
  for (const auto& attack : attacks) {
    SCOPED_TRACE(attack.what);
    Replace("Quarrix/app/V12/main/Quarrix_20261210.zip", attack.content);
    EXPECT_EQ(Download(error), FetchResult::Failed);
    EXPECT_NE(fw::WideToUtf8(error).find(attack.reason), std::string::npos) << fw::WideToUtf8(error);
    // What stopped at the manifest's size may stay to be resumed; it is checked like any other.
    EXPECT_LE(fs::exists(tmp / "pkg.zip") ? fs::file_size(tmp / "pkg.zip") : 0, 200000u);
  }
}

TEST_F(ReleaseCheckTest, ARotatedKeyIsTrustedOnlyThroughAStatementOfATrustedKey) {
  fw::PublicKey newKey, rogueKey;
  fw::SecretKey newSecret, rogueSecret;
  fw::GenerateKeyPair(newKey, newSecret);
  fw::GenerateKeyPair(rogueKey, rogueSecret);
  const std::string id = fw::KeyIdText(newKey.keyId);
  const std::string statement = RepoRoot() + "/@key-" + id + ".pub";
  const auto endorse = [&](const fw::SecretKey& by, const std::string& comment) {
    const std::string text = fw::FormatPublicKey(newKey);
    fwtest::WriteFile(statement, text);
    fwtest::WriteFile(statement + ".minisig", fw::SignData(by, text, comment));
  };
  SignedPublish(&newSecret);

  endorse(rogueSecret, "fetchwell trusted key " + id);
  std::string error = Check();
  EXPECT_NE(error.find("@key-" + id + ".pub is signed by key " + fw::KeyIdText(rogueKey.keyId) +
                       ", which is not trusted"),
            std::string::npos)
      << error;
  // A trusted key's signature over the statement, but for another purpose.
  endorse(secretKey, "fetchwell release serial 1");
  error = Check();
  EXPECT_NE(error.find("does not name key " + id), std::string::npos) << error;

  endorse(secretKey, "fetchwell trusted key " + id);
  EXPECT_EQ(Check(), "");
  EXPECT_TRUE(
      Reported("key " + id + " (vouched for by key " + fw::KeyIdText(publicKey.keyId) + ", test key)"))
      << ::testing::PrintToString(reports);
  std::wstring downloadError;
  EXPECT_EQ(Download(downloadError), FetchResult::Ok) << fw::WideToUtf8(downloadError);
}

TEST_F(ReleaseCheckTest, AKeyFileThatCannotBeReadFailsEveryServerCheck) {
  fw::ReleaseTrust trust;
  trust.keyError = L"Trusted key /etc/missing.pub: cannot be read";
  client->SetReleaseTrust(trust);
  EXPECT_EQ(Check(), "Trusted key /etc/missing.pub: cannot be read\r\n");
}

// Another repository's release, signed by the same trusted key and newer:
// refused by its base path, or (at the same path) offers none of this
// repository's products. Nothing of it is remembered.
TEST_F(ReleaseCheckTest, AnotherRepositorysManifestIsRefused) {
  const std::string other = tmp / "other";
  fwtest::WriteFile(other + "/Fetchwell/Fetchwell_20261201.zip", "updater");
  fwtest::WriteFile(other + "/Tovenly/app/V3/main/Tovenly_20261230.zip", fwtest::Pattern(1000));
  SignedPublish(nullptr, 30, other, "/tovenly/", 2);
  TakeManifestOf(other);
  std::string error = Check();
  EXPECT_NE(error.find("The signed release could not be verified: @release.manifest (key " +
                       fw::KeyIdText(publicKey.keyId) + ")\r\n" + Host() +
                       ": it belongs to another repository: it names the base path /tovenly/, this server's "
                       "is /\r\n"),
            std::string::npos)
      << error;
  EXPECT_EQ(client->VerifiedManifest(), nullptr);

  // At this repository's own path, its products give it away.
  SignedPublish(nullptr, 30, other, "/", 3);
  TakeManifestOf(other);
  ASSERT_EQ(Check(), "");
  std::vector<fw::BuildInfo> packages;
  std::wstring listError;
  ASSERT_TRUE(client->ListPackages(L"Quarrix/app/V12/main", packages, listError));
  EXPECT_TRUE(packages.empty());
  const std::string reason =
      "the signed release manifest is another repository's: it publishes Fetchwell, Tovenly, not Quarrix";
  EXPECT_TRUE(Reported("Left out Quarrix/app/V12/main/Quarrix_20261210.zip: " + reason + "."))
      << ::testing::PrintToString(reports);
  EXPECT_EQ(Download(listError), FetchResult::Failed);
  EXPECT_NE(fw::WideToUtf8(listError).find(Host() + ": " + reason + "\r\n"), std::string::npos)
      << fw::WideToUtf8(listError);
}

// A manifest of an older publish names no repository: used, with a warning,
// until this server has once sent one that does; refused from then on.
TEST_F(ReleaseCheckTest, AManifestWithoutItsRepositoryIsUsedOnlyUntilABoundOneWasSeen) {
  const std::uint64_t serial = PublishedSerial();
  Trust({publicKey});
  PublishUnbound(serial);
  ASSERT_EQ(Check(), "");
  EXPECT_TRUE(Reported("Warning: the signed release does not name its repository"))
      << ::testing::PrintToString(reports);
  SignedPublish(nullptr, 30, {}, "/", 2);
  ASSERT_EQ(Check(), "");
  PublishUnbound(PublishedSerial() + 100);
  const std::string error = Check();
  EXPECT_NE(error.find(Host() + ": it does not name its repository, although this server's releases did "
                                "before (an older release replayed, or another repository's?)"),
            std::string::npos)
      << error;
}

// The serials file lost, damaged or replaced after serials were kept is
// reported (the check goes on), never taken for a first run in silence.
TEST_F(ReleaseCheckTest, ALostOrDamagedSerialsFileIsReported) {
  const struct {
    const char* what;
    std::function<void(const std::string& file)> act;
    std::string warning;
  } cases[] = {
      {"deleted", [](const std::string& file) { fs::remove(file); }, "is missing (deleted?)"},
      {"replaced by a folder",
       [](const std::string& file) {
         fs::remove(file);
         fs::create_directories(file + "/inside");
       },
       "is a folder, not a file"},
      {"damaged",
       [](const std::string& file) { fwtest::WriteFile(file, "3F2A\tnot a number\thttps://x/\ncut"); },
       "has 2 damaged line(s), whose serials are forgotten"},
      {"emptied", [](const std::string& file) { fwtest::WriteFile(file, ""); }, "is empty"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string state = tmp / ("state" + std::to_string(index++));
    fw::ReleaseTrust trust;
    trust.keys.push_back({publicKey, L"test key"});
    trust.stateFolder = fw::Utf8ToWide(state);
    client->SetReleaseTrust(trust);
    ASSERT_EQ(Check(), "");
    EXPECT_FALSE(Reported("Warning: the release serials file " + state));
    c.act(state + "/release-serials");
    ASSERT_EQ(Check(), "");
    EXPECT_TRUE(Reported("Warning: the release serials file " + state + "/release-serials " + c.warning +
                         ": an older signed release seen before could be accepted again"))
        << ::testing::PrintToString(reports);
  }
  // A folder in its place also keeps the new serial from being written, and says so.
  EXPECT_TRUE(Reported("Warning: the release serials could not be kept in " + tmp.path() +
                       "/state1/release-serials - "))
      << ::testing::PrintToString(reports);
  // A file that merely lost a line keeps the rest and is whole again after the check.
  EXPECT_EQ(fwtest::ReadFile(tmp / "state2/release-serials"), fw::KeyIdText(publicKey.keyId) + "\t" +
                                                                  std::to_string(PublishedSerial()) + "\t" +
                                                                  fw::WideToUtf8(Url()) + "\tbound\n");
}

// Serials an earlier version kept beside the download cache come along once,
// so a release seen then is still no replay target after the move.
TEST_F(ReleaseCheckTest, SerialsAreCarriedOverFromTheirFormerPlaceOnce) {
  const std::uint64_t newer = PublishedSerial() + 1000;
  const std::string former = tmp / "cache/FetchwellV2";
  fwtest::WriteFile(
      former + "/release-serials",
      fw::KeyIdText(publicKey.keyId) + "\t" + std::to_string(newer) + "\t" + fw::WideToUtf8(Url()) + "\n");
  fw::ReleaseTrust trust;
  trust.keys.push_back({publicKey, L"test key"});
  trust.stateFolder = fw::Utf8ToWide(tmp / "state-new");
  trust.formerStateFolder = fw::Utf8ToWide(former);
  client->SetReleaseTrust(trust);
  std::string error = Check();
  EXPECT_NE(error.find("seen before (an older release replayed?)"), std::string::npos) << error;
  EXPECT_TRUE(Reported("Release serials carried over from " + former + "/release-serials to " + tmp.path() +
                       "/state-new/release-serials."))
      << ::testing::PrintToString(reports);
  EXPECT_TRUE(fs::exists(tmp / "state-new/release-serials.kept"));
  // Once carried over, the former file is not read again: deleting the new one is reported, not undone.
  fs::remove(tmp / "state-new/release-serials");
  fwtest::WriteFile(former + "/release-serials", "");
  EXPECT_EQ(Check(), "");
  EXPECT_TRUE(
      Reported("Warning: the release serials file " + tmp.path() + "/state-new/release-serials is missing"));
}

// Runs that record serials at the same time never lose the highest.
TEST(ReleaseSerials, ConcurrentWritersKeepTheHighestSerial) {
  fwtest::TempDir tmp;
  const std::wstring folder = fw::Utf8ToWide(tmp / "state");
  std::vector<std::string> warnings;
  std::mutex warningsMutex;
  const fw::SerialsReport report{[&](const std::wstring& text) {
                                   std::lock_guard lock(warningsMutex);
                                   warnings.push_back(fw::WideToUtf8(text));
                                 },
                                 [](const std::wstring&) {}};
  constexpr int kWriters = 6;
  constexpr int kRounds = 40;
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&, writer] {
      for (int round = 0; round < kRounds; ++round) {
        const std::uint64_t serial = static_cast<std::uint64_t>(round * kWriters + writer + 1);
        fw::UpdateReleaseSerials(
            folder, {},
            [&](fw::ReleaseSerials& serials) {
              fw::KnownRelease& known = serials[{"KEY", "https://h/"}];
              // Another writer per round and key, so a lost update would show.
              serials[{"KEY" + std::to_string(writer), "https://h/"}].serial = serial;
              if (known.serial >= serial) return true;
              known.serial = serial;
              return true;
            },
            report);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
  std::string expected = "KEY\t" + std::to_string(kWriters * kRounds) + "\thttps://h/\n";
  for (int writer = 0; writer < kWriters; ++writer) {
    expected += "KEY" + std::to_string(writer) + "\t" +
                std::to_string((kRounds - 1) * kWriters + writer + 1) + "\thttps://h/\n";
  }
  EXPECT_EQ(fwtest::ReadFile(tmp / "state/release-serials"), expected);
}

}  // namespace

// Rollouts and revocations as the publisher signs them: a revoked build is
// in no list (and named with its reason), a build not yet offered here is
// listed as such; the share counts at the manifest's creation, never by the
// client's clock; a host that changes them breaks the signature.
class ReleasePolicyTest : public ReleaseCheckTest {
 protected:
  void SetUp() override {
    ReleaseCheckTest::SetUp();
    Publish("Quarrix/app/V12/main/Quarrix_20261201.zip", fwtest::Pattern(1000));
    Publish("Quarrix/app/V12/main/Quarrix_20261224.zip", fwtest::Pattern(2000));
  }
  void PublishPolicy(std::function<void(fw::ReleaseManifest&, std::int64_t)> change) {
    fw::PublishReport report;
    std::string error;
    ASSERT_TRUE(fw::PublishRepository({.root = RepoRoot(),
                                       .signingKey = &secretKey,
                                       .changePolicy =
                                           [&](fw::ReleaseManifest& release, std::int64_t now, std::string&) {
                                             change(release, now);
                                             return true;
                                           }},
                                      report, error))
        << error;
  }
  fw::PackageLists Lists() {
    fw::PackageLists lists;
    std::wstring error;
    const auto& products = client->Products();
    const auto product = std::find_if(products.begin(), products.end(),
                                      [](const fw::ProductInfo& p) { return p.id == L"Quarrix"; });
    EXPECT_NE(product, products.end());
    EXPECT_TRUE(
        client->ReadChannelLists(*product, product->versions.at(0), fw::ReleaseChannel::Stable, lists, error))
        << fw::WideToUtf8(error);
    return lists;
  }
  static constexpr const char* kNewest = "Quarrix/app/V12/main/Quarrix_20261224.zip";
  static constexpr const char* kMiddle = "Quarrix/app/V12/main/Quarrix_20261210.zip";
};

TEST_F(ReleasePolicyTest, RevokedBuildsAreLeftOutAndNamedWithTheirReason) {
  PublishPolicy([](fw::ReleaseManifest& release, std::int64_t) {
    release.revocations[kNewest] = {"loses drawings on save", kMiddle};
    // A build taken off the server stays revoked for the machines that hold it.
    release.revocations["Quarrix/app/V11/main/Quarrix_20251101.zip"] = {"bad licence check", ""};
  });
  ASSERT_EQ(Check(), "");
  const fw::PackageLists lists = Lists();
  ASSERT_EQ(lists.builds.size(), 2u);
  EXPECT_EQ(lists.builds[0].fileName, L"Quarrix_20261210.zip");
  ASSERT_EQ(lists.revoked.size(), 1u);
  EXPECT_EQ(lists.revoked[0].path, fw::Utf8ToWide(kNewest));
  EXPECT_EQ(fw::RevocationText(lists.revoked[0]),
            L"revoked: loses drawings on save; use Quarrix_20261210.zip instead");
  EXPECT_TRUE(
      Reported("Left out Quarrix/app/V12/main/Quarrix_20261224.zip: revoked: loses drawings on save"));
  const auto revocations = client->Revocations();
  ASSERT_EQ(revocations.size(), 2u);
  EXPECT_TRUE(fw::FindRevocation(revocations, L"Quarrix/app/V11/main/Quarrix_20251101.zip"));

  // The same lines, changed by the host without the key.
  const std::string signedText = fwtest::ReadFile(RepoRoot() + "/@release.manifest");
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"loses drawings on save", "fine"},
           {"\nrevoked\tQuarrix/app/V12", "\nrevoked\tQuarrix/app/V13"}}) {
    std::string text = signedText;
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    Publish("@release.manifest", text.replace(at, from.size(), to));
    EXPECT_NE(Check().find("the signature does not match"), std::string::npos) << from;
  }
}

TEST_F(ReleasePolicyTest, ARolloutCountsAtTheManifestsCreationAndIsSignedWithIt) {
  std::int64_t created = 0;
  PublishPolicy([&](fw::ReleaseManifest& release, std::int64_t now) {
    created = now;
    release.rollouts[kNewest] = {0, {{now + 86400, 100}}};  // everyone, from tomorrow
    release.rollouts[kMiddle] = {0, {{now - 60, 40}, {now, 100}}};
  });
  // The client's clock two days on changes nothing: the next publish would.
  Trust({publicKey}, [&] { return created + 2 * 86400; });
  ASSERT_EQ(Check(), "");
  const fw::PackageLists lists = Lists();
  ASSERT_EQ(lists.builds.size(), 3u);
  EXPECT_FALSE(lists.builds[0].offered);
  EXPECT_EQ(lists.builds[0].rolloutPercent, 0u);
  EXPECT_TRUE(lists.builds[1].offered);
  EXPECT_EQ(lists.builds[1].rolloutPercent, 100u);
  EXPECT_TRUE(lists.builds[2].offered);  // no rollout: every machine
  EXPECT_TRUE(fs::is_regular_file(tmp / "state/machine-id"));

  std::string text = fwtest::ReadFile(RepoRoot() + "/@release.manifest");
  const std::string line = "\nrollout\t" + std::string(kNewest) + "\t0\t";
  const auto at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  Publish("@release.manifest", text.replace(at + line.size() - 2, 1, "100"));
  EXPECT_NE(Check().find("the signature does not match"), std::string::npos);
}

// Without a trusted key nothing in the manifest steers the client: a
// manifest read for its entry tables says once that its records are ignored.
TEST_F(ReleasePolicyTest, AnUnsignedRepositoryIgnoresRolloutsAndRevocationsAndSaysSoOnce) {
  PublishPolicy([](fw::ReleaseManifest& release, std::int64_t) {
    release.rollouts[kMiddle] = {0, {}};
    release.revocations[kNewest] = {"loses drawings on save", ""};
  });
  Trust({});
  ASSERT_EQ(Check(), "");
  const fw::PackageLists lists = Lists();
  ASSERT_EQ(lists.builds.size(), 3u);
  for (const auto& build : lists.builds) EXPECT_TRUE(build.offered);
  EXPECT_TRUE(lists.revoked.empty());
  EXPECT_TRUE(client->Revocations().empty());
  fw::ReleaseManifest published;
  std::wstring error;
  for (int read = 0; read < 2; ++read)
    ASSERT_EQ(client->FetchPublishedManifest(published, error), FetchResult::Ok);
  std::size_t said = 0;
  for (const auto& line : reports)
    said += line.find("rollouts and revocations are ignored") != std::string::npos;
  EXPECT_EQ(said, 1u) << ::testing::PrintToString(reports);
}
