// The release manifest a publish writes: every file with the size, SHA-256
// (checked with sha256sum) and MD5 clients compare, each zip's entry table
// as Info-ZIP's zip wrote it, a signature over it all, and a serial that
// only grows.

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "repo_server/publish.h"
#include "signing/minisign.h"
#include "signing/release_manifest.h"
#include "tools_fixture.h"

namespace {

namespace fs = std::filesystem;

// Every test starts from a fresh key pair and a repository of two files: the Info-ZIP package
// under Quarrix and a text file under Fetchwell that is not a zip.
class ReleasePublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Signing must be set up before a key pair is generated; the test stops if it cannot be.
    ASSERT_TRUE(fw::InitSigning());
    fw::GenerateKeyPair(publicKey, secretKey);
    // A real zip from Info-ZIP: a stored and a deflated entry, and a folder.
    fwtest::WriteFile(tmp / "src/bin/app.exe", std::string(5000, 'x') + "end");
    fwtest::WriteFile(tmp / "src/readme.txt", "read me");
    // The zip is made in src and then moved into the repository, so the source files stay outside
    // the root to compare the entries with.
    fwtest::RunCommand("cd '" + tmp.path() + "/src' && zip -q -r ../App_20261210.zip bin readme.txt");
    fs::create_directories(Repo("Quarrix/app/V12/main"));
    fs::rename(tmp / "App_20261210.zip", Repo("Quarrix/app/V12/main/App_20261210.zip"));
    fwtest::WriteFile(Repo("Fetchwell/notes.txt"), "not a zip");
  }
  std::string Repo(const std::string& relative = "") const { return tmp / ("repo/" + relative); }

  // A null key publishes without a signature; every manifest expires seven days after it was made.
  fw::PublishReport Publish(const fw::SecretKey* key, fw::WallClock clock = fwtest::AnHourAhead) {
    fw::PublishReport report;
    std::string error;
    EXPECT_TRUE(fw::PublishRepository({.root = Repo(), .clock = clock, .signingKey = key, .expiresInDays = 7},
                                      report, error))
        << error;
    return report;
  }

  // Reads the manifest and its minisign signature, checks the signature with the fixture's public
  // key, then parses the text; the signature's trusted comment must equal what
  // ReleaseManifestComment derives from the parsed manifest.
  fw::ReleaseManifest ReadVerified() {
    const std::string text = fwtest::ReadFile(Repo("@release.manifest"));
    fw::Signature signature;
    std::string error;
    EXPECT_TRUE(fw::ParseSignature(fwtest::ReadFile(Repo("@release.manifest.minisig")), signature, error));
    EXPECT_TRUE(fw::VerifySignature(publicKey, text, signature, error)) << error;
    fw::ReleaseManifest manifest;
    EXPECT_TRUE(fw::ParseReleaseManifest(text, manifest, error)) << error;
    EXPECT_EQ(signature.trustedComment, fw::ReleaseManifestComment(manifest));
    return manifest;
  }

  fwtest::TempDir tmp;
  fw::PublicKey publicKey;
  fw::SecretKey secretKey;
};

TEST_F(ReleasePublishTest, NamesEveryFileWithItsDigestsAndEachZipsEntries) {
  const auto report = Publish(&secretKey);
  EXPECT_TRUE(report.signedManifest);
  const fw::ReleaseManifest manifest = ReadVerified();
  // Exactly the two packages: the publisher's own files written beside them are not in the
  // manifest.
  ASSERT_EQ(manifest.files.size(), 2u);
  EXPECT_EQ(manifest.serial, report.serial);
  // expiresInDays of 7 gives 7 × 86400 = 604800 seconds between creation and expiry.
  EXPECT_EQ(manifest.expiresUnix - manifest.createdUnix, 7 * 86400);
  // Every publish names its repository: the base path (here the default) and the top folders.
  EXPECT_TRUE(manifest.bound);
  EXPECT_EQ(manifest.basePath, "/");
  // The products are the two top folders, Fetchwell and Quarrix.
  EXPECT_EQ(manifest.products, (std::vector<std::string>{"Fetchwell", "Quarrix"}));

  for (const auto& [path, file] : manifest.files) {
    SCOPED_TRACE(path);
    EXPECT_EQ(file.size, fs::file_size(Repo(path)));
    EXPECT_EQ(file.md5, fwtest::SystemMd5(Repo(path)));
    // sha256sum prints the hex digest first, and its 64 characters are compared.
    EXPECT_EQ(file.sha256, fwtest::RunCommand("sha256sum '" + Repo(path) + "'").substr(0, 64));
  }
  // A file that is not a zip carries no entry table.
  EXPECT_FALSE(manifest.files.at("Fetchwell/notes.txt").zip);

  const std::string zipPath = Repo("Quarrix/app/V12/main/App_20261210.zip");
  const auto& zip = *manifest.files.at("Quarrix/app/V12/main/App_20261210.zip").zip;
  const std::string bytes = fwtest::ReadFile(zipPath);
  // The folder bin/, bin/app.exe and readme.txt, in the order zip wrote them.
  ASSERT_EQ(zip.entries.size(), 3u);
  // Without an archive comment the end-of-central-directory record is 22 bytes and follows the
  // central directory directly, so offset plus size plus 22 is the file's length.
  EXPECT_EQ(zip.centralDirectoryOffset + zip.centralDirectorySize + 22, bytes.size());
  for (const auto& entry : zip.entries) {
    SCOPED_TRACE(entry.name);
    // The offset is that of the entry's local header, which names it.
    ASSERT_LT(entry.localHeaderOffset + 30 + entry.name.size(), bytes.size());
    // "PK\x03\x04" is the ZIP local file header signature.
    EXPECT_EQ(bytes.substr(entry.localHeaderOffset, 4), std::string("PK\x03\x04", 4));
    EXPECT_EQ(bytes.substr(entry.localHeaderOffset + 30, entry.name.size()), entry.name);
    // Folder entries end in '/' and have no content to hash.
    if (entry.name.ends_with('/')) {
      EXPECT_TRUE(entry.sha256.empty());
      continue;
    }
    const std::string source = tmp / ("src/" + entry.name);
    EXPECT_EQ(entry.size, fs::file_size(source));
    EXPECT_EQ(entry.sha256, fwtest::RunCommand("sha256sum '" + source + "'").substr(0, 64));
  }
  EXPECT_EQ(zip.entries[1].name, "bin/app.exe");
  // Method 8 is deflate; 5000 repeated letters plus "end" shrink well below 100 bytes.
  EXPECT_EQ(zip.entries[1].method, 8);  // deflated: much smaller than its 5003 bytes
  EXPECT_LT(zip.entries[1].compressedSize, 100u);
  // The CRC-32 of readme.txt, taken from Python's zlib as a check independent of the publisher.
  EXPECT_EQ(zip.entries[2].crc32,
            std::stoul(fwtest::RunCommand(
                "cd '" + tmp.path() +
                "/src' && python3 -c \"import zlib;print(zlib.crc32(open('readme.txt','rb').read()))\"")));
}

TEST_F(ReleasePublishTest, TheBasePathIsTheOneGivenAndOnlyAPathIsTaken) {
  fw::PublishReport report;
  std::string error;
  // No key here, so the manifest is written unsigned but carries the base path given.
  ASSERT_TRUE(fw::PublishRepository({.root = Repo(), .basePath = "/quarrix/stable/"}, report, error))
      << error;
  fw::ReleaseManifest manifest;
  ASSERT_TRUE(fw::ParseReleaseManifest(fwtest::ReadFile(Repo("@release.manifest")), manifest, error))
      << error;
  EXPECT_EQ(manifest.basePath, "/quarrix/stable/");
  // Refused in turn: no leading slash, no trailing slash, a ".." segment, an empty value and an
  // empty segment; each error quotes the value and says what is wanted.
  for (const char* bad : {"quarrix/", "/quarrix", "/../", "", "/a//b/"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(fw::PublishRepository({.root = Repo(), .basePath = bad}, report, error));
    EXPECT_EQ(error, std::string("not a base path: ") + bad +
                         " (the URL path the repository is served below, beginning and ending with \"/\")");
  }
}

TEST_F(ReleasePublishTest, SerialGrowsEvenWithTheClockSetBackAndUnsignedPublishesDropTheSignature) {
  const std::uint64_t first = Publish(&secretKey).serial;
  const std::string before = fwtest::ReadFile(Repo("@release.manifest"));
  // A day earlier by the clock: the serial still grows, and what did not
  // change is described as before.
  const auto dayBack = [] { return fwtest::AnHourAhead() - 86400LL * 1'000'000'000; };
  const auto second = Publish(&secretKey, dayBack);
  // The serial is one more than the last, though the clock now reads a day earlier.
  EXPECT_EQ(second.serial, first + 1);
  // Nothing was hashed again: the previous answers were kept.
  EXPECT_EQ(second.hashed, 0u);
  const fw::ReleaseManifest manifest = ReadVerified();
  std::string error;
  fw::ReleaseManifest earlier;
  ASSERT_TRUE(fw::ParseReleaseManifest(before, earlier, error));
  // Only the serial and the two times may differ; with those copied over, the formatted manifests
  // must be identical.
  earlier.serial = manifest.serial;
  earlier.createdUnix = manifest.createdUnix;
  earlier.expiresUnix = manifest.expiresUnix;
  EXPECT_EQ(fw::FormatReleaseManifest(earlier), fw::FormatReleaseManifest(manifest));

  // Without the key the manifest is still written, and the old signature,
  // which would no longer match, goes.
  const auto unsignedReport = Publish(nullptr);
  EXPECT_FALSE(unsignedReport.signedManifest);
  // An unsigned publish still takes a higher serial.
  EXPECT_GT(unsignedReport.serial, second.serial);
  EXPECT_TRUE(fs::exists(Repo("@release.manifest")));
  EXPECT_FALSE(fs::exists(Repo("@release.manifest.minisig")));
  // The publisher's own files are never listed.
  EXPECT_EQ(fwtest::ReadFile(Repo("@filelist")), "FileList\nFetchwell\nQuarrix\n");
}

}  // namespace

// The rollout, pause and revoke commands of the real tool: each writes a
// new signed release with a higher serial, the base path as published;
// publish keeps what they set; a wrong command changes nothing.
class ReleasePolicyCommandTest : public ReleasePublishTest {
 protected:
  // Adds an older build copied from the new one, makes a key pair with the real tool (unencrypted,
  // so nothing asks for a passphrase), reads its public key over the fixture's, and publishes once
  // under /quarrix/ so that later manifests can be checked for that base path.
  void SetUp() override {
    ReleasePublishTest::SetUp();
    fs::copy_file(Repo(kNew), Repo(kOld));
    ASSERT_EQ(Tool("keygen --public-key '" + tmp / "key.pub" + "' --secret-key '" + tmp / "key.sec" +
                   "' --unencrypted"),
              0);
    std::string error;
    ASSERT_TRUE(fw::ParsePublicKey(fwtest::ReadFile(tmp / "key.pub"), publicKey, error)) << error;
    ASSERT_EQ(Tool("publish --base-path /quarrix/"), 0) << Err();
  }
  // Runs the repo-server binary through the shell; every command but keygen is given the
  // repository root and the secret key. Output goes to the files out and err, so a failure can
  // show err; the result is the exit status, or -1 if the process did not exit normally.
  int Tool(const std::string& arguments) {
    const std::string command = std::string(FETCHWELL_REPO_SERVER_BINARY) + " " + arguments +
                                (arguments.starts_with("keygen")
                                     ? ""
                                     : " --root '" + Repo() + "' --signing-key '" + tmp / "key.sec" + "'") +
                                " >'" + tmp / "out" + "' 2>'" + tmp / "err" + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Err() { return fwtest::ReadFile(tmp / "err"); }

  static constexpr const char* kNew = "Quarrix/app/V12/main/App_20261210.zip";
  static constexpr const char* kOld = "Quarrix/app/V12/main/App_20261201.zip";
};

TEST_F(ReleasePolicyCommandTest, EachCommandSignsANewReleaseAndPublishKeepsWhatWasSet) {
  std::uint64_t serial = ReadVerified().serial;
  // Verifies the newest manifest, checks that its serial rose and its base path stayed, and
  // remembers the serial for the following call.
  const auto next = [&] {
    const fw::ReleaseManifest manifest = ReadVerified();
    EXPECT_GT(manifest.serial, serial);
    EXPECT_EQ(manifest.basePath, "/quarrix/");
    serial = manifest.serial;
    return manifest;
  };
  // A rollout at 10% with two later steps, one given as a date and one as seconds since the epoch.
  ASSERT_EQ(
      Tool(std::string("rollout --build ") + kNew + " --share 10 --step 2026-01-01=30 --step 4102444800=100"),
      0)
      << Err();
  fw::ReleaseManifest manifest = next();
  const fw::ManifestRollout& rollout = manifest.rollouts.at(kNew);
  EXPECT_EQ(rollout.sharePercent, 10u);
  ASSERT_EQ(rollout.steps.size(), 2u);
  // A step given as a date is stored as seconds like the other.
  EXPECT_EQ(rollout.steps[0].fromUnix, 1767225600);
  EXPECT_EQ(rollout.steps[1].sharePercent, 100u);

  ASSERT_EQ(Tool(std::string("pause --build ") + kNew), 0) << Err();
  manifest = next();
  // After the pause the build has a fixed share of 30 and no steps left to apply.
  EXPECT_EQ(manifest.rollouts.at(kNew).sharePercent, 30u);
  EXPECT_TRUE(manifest.rollouts.at(kNew).steps.empty());

  ASSERT_EQ(Tool("publish --base-path /quarrix/"), 0) << Err();
  // A plain publish keeps the paused share.
  EXPECT_EQ(next().rollouts.at(kNew).sharePercent, 30u);

  ASSERT_EQ(Tool(std::string("revoke --build ") + kNew + " --reason 'loses drawings' --replacement " + kOld),
            0)
      << Err();
  manifest = next();
  // Revoking ends the rollout and records the reason and the replacement.
  EXPECT_FALSE(manifest.rollouts.contains(kNew));
  EXPECT_EQ(manifest.revocations.at(kNew).reason, "loses drawings");
  EXPECT_EQ(manifest.revocations.at(kNew).replacement, kOld);

  // The revoked build taken off the server stays revoked; a replacement gone is no longer named.
  fs::remove(Repo(kNew));
  ASSERT_EQ(Tool("publish --base-path /quarrix/"), 0) << Err();
  EXPECT_EQ(next().revocations.at(kNew).replacement, kOld);
  fs::remove(Repo(kOld));
  ASSERT_EQ(Tool("publish --base-path /quarrix/"), 0) << Err();
  EXPECT_TRUE(next().revocations.at(kNew).replacement.empty());
  // The publish still exits 0 but tells on stderr why the replacement was dropped.
  EXPECT_NE(Err().find("its replacement " + std::string(kOld) + " is no longer published"), std::string::npos)
      << Err();
}

TEST_F(ReleasePolicyCommandTest, AWrongCommandChangesNothing) {
  ASSERT_EQ(Tool(std::string("rollout --build ") + kNew + " --share 40"), 0) << Err();
  const std::string before = fwtest::ReadFile(Repo("@release.manifest"));
  // Each case must fail with its exit code, 2 for arguments wrong in form and 1 for arguments that
  // do not match the repository, and must leave the manifest byte for byte as the valid rollout
  // above left it.
  const struct {
    std::string arguments;
    int exitCode;
    const char* error;
  } cases[] = {
      {std::string("rollout --build ") + kNew + " --share 101", 2, "--share takes a percentage"},
      {std::string("rollout --build ") + kNew + " --share 20 --step 2026-02-30=50", 2, "--step takes"},
      {std::string("rollout --build ") + kNew + " --share 20 --step 2000=50 --step 1000=60", 2,
       "times rising"},
      {"rollout --build Quarrix/app/V12/main/App_20991231.zip --share 20", 1, "is not published"},
      {std::string("rollout --build ") + kNew, 2, "--share is required"},
      {std::string("revoke --build ") + kNew, 2, "--reason is required"},
      {std::string("revoke --build ") + kNew + " --reason bad --replacement " + kNew, 1,
       "is not a published build"},
      {std::string("pause --build ") + kOld, 1, "is not being rolled out"},
      {std::string("pause --build ") + kNew + " --share 5", 2, "an option of another command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(Tool(c.arguments), c.exitCode) << Err();
    EXPECT_NE(Err().find(c.error), std::string::npos) << Err();
    EXPECT_EQ(fwtest::ReadFile(Repo("@release.manifest")), before);
  }
}
