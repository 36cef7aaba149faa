// Signed releases, as the client checks them against a repository that
// fetchwell-repo-server publish signed: the manifest before anything else,
// listings and downloads held to it, serials and expiry, and the key
// statements of a rotation. Without a trusted key nothing changes.

#include <filesystem>

#include <gtest/gtest.h>

#include "net_fixture.h"
#include "repo/build_name.h"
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

  void SignedPublish(const fw::SecretKey* key = nullptr, int days = 30) {
    fw::PublishReport report;
    std::string error;
    ASSERT_TRUE(
        fw::PublishRepository({.root = RepoRoot(),
                               .clock = [] { return fw::SystemWallClockNs() + 3600LL * 1'000'000'000; },
                               .signingKey = key ? key : &secretKey,
                               .expiresInDays = days},
                              report, error))
        << error;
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

}  // namespace
