// The release manifest's text: what is written reads back exactly, and
// anything that is not such a manifest is refused with its line.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "signing/release_manifest.h"

namespace {

// Builds a bound manifest that uses each record kind: repository, a zip file with entries, a plain
// file, a rollout and a revocation. The refusal test mutates the formatted text of this sample, so
// its exact strings matter.
fw::ReleaseManifest Sample() {
  fw::ReleaseManifest manifest;
  manifest.serial = 1797490000;
  manifest.createdUnix = 1797490000;
  manifest.expiresUnix = 1800082000;
  manifest.bound = true;
  // The base path must start and end with a slash; both ends are checked by the refusal cases.
  manifest.basePath = "/quarrix/";
  // Products must be sorted and unique, and each file path must begin with one of them.
  manifest.products = {"Fetchwell", "Quarrix"};
  fw::ManifestFile zip;
  zip.size = 434;
  // Digests are lower-case hex of a fixed length; a shorter or upper-case digest is refused.
  zip.sha256 = std::string(64, 'a');
  zip.md5 = std::string(32, 'b');
  // In the text this becomes "zip\t192\t220\t3", with the entry count written last, so the count
  // must match the entries that follow.
  zip.zip = fw::ManifestZip{192, 220, {}};
  zip.zip->entries.push_back({"bin/app.exe", 8, 0x363a3020, 100, 300, 0, std::string(64, 'c')});
  // A name ending in a slash carries an empty digest.
  zip.zip->entries.push_back({"docs/", 0, 0, 0, 0, 130, ""});
  // Names are bytes: a tab, a line feed, "%" and UTF-8 must all come back.
  zip.zip->entries.push_back(
      {"odd\tname\n100%/\xc3\xa9t\xc3\xa9.txt", 0, 1, 5, 5, 160, std::string(64, 'd')});
  manifest.files["Quarrix/app/V12/main/Quarrix_20261210.zip"] = zip;
  fw::ManifestFile plain;
  // A size of zero is accepted.
  plain.size = 0;
  plain.sha256 = std::string(64, 'e');
  plain.md5 = std::string(32, 'f');
  manifest.files["Quarrix/app/V12/ext/readme.txt"] = plain;
  // The base share is 10 and the steps are ordered by time; steps out of order are refused.
  manifest.rollouts["Quarrix/app/V12/main/Quarrix_20261210.zip"] = {10, {{1797400000, 25}, {1797500000, 50}}};
  // A revoked build taken off the server stays revoked.
  manifest.revocations["Quarrix/app/V12/main/Quarrix_20261201.zip"] = {
      "loses drawings\ton save, 100%", "Quarrix/app/V12/main/Quarrix_20261210.zip"};
  return manifest;
}

// Formatting, parsing and formatting again must give byte-identical text, so no field may be lost
// or normalised. The repository, rollout and escaped-name lines are also checked literally.
TEST(ReleaseManifest, WhatIsWrittenReadsBack) {
  const fw::ReleaseManifest manifest = Sample();
  const std::string text = fw::FormatReleaseManifest(manifest);
  // In names, a tab is written as %09, a line feed as %0A and a percent sign as %25, while UTF-8
  // bytes stay raw.
  EXPECT_NE(text.find("odd%09name%0A100%25/\xc3\xa9t\xc3\xa9.txt"), std::string::npos) << text;
  fw::ReleaseManifest read;
  std::string error;
  ASSERT_TRUE(fw::ParseReleaseManifest(text, read, error)) << error;
  EXPECT_EQ(fw::FormatReleaseManifest(read), text);
  EXPECT_EQ(read.serial, manifest.serial);
  EXPECT_EQ(read.expiresUnix, manifest.expiresUnix);
  EXPECT_NE(text.find("\nrepository\t/quarrix/\tFetchwell\tQuarrix\n"), std::string::npos) << text;
  EXPECT_TRUE(read.bound);
  EXPECT_EQ(read.basePath, "/quarrix/");
  EXPECT_EQ(read.products, (std::vector<std::string>{"Fetchwell", "Quarrix"}));
  const auto& entries = read.files.at("Quarrix/app/V12/main/Quarrix_20261210.zip").zip->entries;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].name, "odd\tname\n100%/\xc3\xa9t\xc3\xa9.txt");
  EXPECT_EQ(entries[0].crc32, 0x363a3020u);
  EXPECT_EQ(entries[0].method, 8);
  // A file without zip data reads back with an empty optional.
  EXPECT_FALSE(read.files.at("Quarrix/app/V12/ext/readme.txt").zip);
  EXPECT_NE(
      text.find("\nrollout\tQuarrix/app/V12/main/Quarrix_20261210.zip\t10\t1797400000=25\t1797500000=50\n"),
      std::string::npos);
  const auto& revocation = read.revocations.at("Quarrix/app/V12/main/Quarrix_20261201.zip");
  EXPECT_EQ(revocation.reason, "loses drawings\ton save, 100%");
  EXPECT_EQ(revocation.replacement, "Quarrix/app/V12/main/Quarrix_20261210.zip");
}

// Steps count from their time on; before the first, the base share holds.
TEST(ReleaseManifest, RolloutShareFollowsItsSteps) {
  // The rollout takes the base share 10 until its first step time, then 25, then 50 from the
  // second step on.
  const fw::ManifestRollout rollout = Sample().rollouts.begin()->second;
  // The cases sit at each step's exact time and one second before it, so an off-by-one in the
  // comparison shows up.
  const struct {
    std::int64_t at;
    unsigned share;
  } cases[] = {{0, 10},          {1797399999, 10}, {1797400000, 25},
               {1797499999, 25}, {1797500000, 50}, {INT64_MAX, 50}};
  for (const auto& c : cases) EXPECT_EQ(fw::RolloutShareAt(rollout, c.at), c.share) << c.at;
  // A rollout with no share and no steps yields 100.
  EXPECT_EQ(fw::RolloutShareAt(fw::ManifestRollout{}, 0), 100u);
}

TEST(ReleaseManifest, AnythingElseIsRefusedWithItsLine) {
  const std::string good = fw::FormatReleaseManifest(Sample());
  // Only the first occurrence is replaced. A pattern that is absent is reported by the EXPECT_NE.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const struct {
    const char* what;
    std::string text;
    const char* reason;
  } cases[] = {
      {"another format", replaced("manifest 1", "manifest 2"), "line 1"},
      {"no serial", replaced("serial\t1797490000\n", ""), "missing"},
      {"two serials", replaced("serial\t1797490000\n", "serial\t1\nserial\t2\n"), "line 3"},
      {"negative expiry", replaced("expires\t1800082000", "expires\t-1"), "bad expiry"},
      {"path climbing out", replaced("Quarrix/app/V12/ext/readme.txt", "Quarrix/../../etc/passwd"),
       "bad path"},
      {"absolute path", replaced("Quarrix/app/V12/ext/readme.txt", "/etc/passwd"), "bad path"},
      {"short digest", replaced(std::string(64, 'e'), std::string(63, 'e')), "bad size or digest"},
      {"upper-case digest", replaced(std::string(64, 'e'), std::string(64, 'E')), "bad size or digest"},
      {"an entry missing", replaced("zip\t192\t220\t3", "zip\t192\t220\t4"), "fewer entries"},
      {"an entry too many", replaced("zip\t192\t220\t3", "zip\t192\t220\t2"), "unexpected record"},
      {"raw control byte in a name", replaced("%09", "\x01"), "bad entry name"},
      {"unknown record", good + "key\tX\n", "unexpected record"},
      {"no last line end", good.substr(0, good.size() - 1), "no line end"},
      {"size with a sign", replaced("\t434\t", "\t+434\t"), "bad size"},
      {"base path without its last slash", replaced("\t/quarrix/\t", "\t/quarrix\t"), "bad base path"},
      {"base path climbing out", replaced("\t/quarrix/\t", "\t/../\t"), "bad base path"},
      {"relative base path", replaced("\t/quarrix/\t", "\tquarrix/\t"), "bad base path"},
      {"products unsorted", replaced("Fetchwell\tQuarrix", "Quarrix\tFetchwell"), "bad product list"},
      {"a product named twice", replaced("Fetchwell\tQuarrix", "Quarrix\tQuarrix"), "bad product list"},
      {"a file outside the products", replaced("Fetchwell\tQuarrix", "Fetchwell\tTovenly"),
       "lies outside the products it names"},
      {"two repository records", replaced("\nrepository", "\nrepository\t/\nrepository"),
       "unexpected record"},
      {"share above 100", replaced("zip\t10\t", "zip\t101\t"), "bad rollout share"},
      {"negative share", replaced("zip\t10\t", "zip\t-1\t"), "bad rollout share"},
      {"step without its share", replaced("=25", ""), "bad rollout share or step"},
      {"steps out of order", replaced("1797500000=50", "1797300000=50"), "bad rollout share or step"},
      {"a build rolled out twice",
       replaced("\nrevoked", "\nrollout\tQuarrix/app/V12/main/Quarrix_20261210.zip\t5\nrevoked"),
       "rolled out twice"},
      {"rollout of an unlisted path", replaced("zip\t10", "zap\t10"), "names no listed file"},
      {"rollout of a path climbing out", replaced("rollout\tQuarrix/", "rollout\t../"), "bad path"},
      {"revoked and rolled out",
       replaced("revoked\tQuarrix/app/V12/main/Quarrix_20261201.zip",
                "revoked\tQuarrix/app/V12/main/Quarrix_20261210.zip"),
       "both rolled out and revoked"},
      {"a build revoked twice", good + "revoked\tQuarrix/app/V12/main/Quarrix_20261201.zip\t\tagain\n",
       "revoked twice"},
      {"no reason", replaced("loses drawings%09on save, 100%25", ""), "bad revocation reason"},
      {"raw tab in a reason", replaced("drawings%09on", "drawings\ton"), "unexpected record"},
      {"replacement not listed", replaced("zip\tloses", "zap\tloses"), "not a listed build that stands"},
      {"replaced by itself",
       replaced("20261201.zip\tQuarrix/app/V12/main/Quarrix_20261210.zip",
                "20261201.zip\tQuarrix/app/V12/main/Quarrix_20261201.zip"),
       "not a listed build that stands"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fw::ReleaseManifest read;
    std::string error;
    // The parse must fail and its error must carry the expected reason.
    EXPECT_FALSE(fw::ParseReleaseManifest(c.text, read, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// What an older publish wrote still reads, marked as naming no repository.
TEST(ReleaseManifest, AManifestWithoutItsRepositoryReadsAsUnbound) {
  // An unbound manifest writes no repository record. It reads back as unbound with an empty base
  // path.
  fw::ReleaseManifest manifest = Sample();
  manifest.bound = false;
  const std::string text = fw::FormatReleaseManifest(manifest);
  EXPECT_EQ(text.find("repository"), std::string::npos);
  fw::ReleaseManifest read;
  std::string error;
  ASSERT_TRUE(fw::ParseReleaseManifest(text, read, error)) << error;
  EXPECT_FALSE(read.bound);
  EXPECT_TRUE(read.basePath.empty());
}

TEST(ReleaseManifest, BasePathOfAServerUrl) {
  EXPECT_EQ(fw::BasePathOfUrl("https://updates.example.com/"), "/");
  EXPECT_EQ(fw::BasePathOfUrl("https://127.0.0.1:8443/quarrix/stable/"), "/quarrix/stable/");
  EXPECT_EQ(fw::BasePathOfUrl("https://h/a/?x=1"), "/a/");
  EXPECT_EQ(fw::BasePathOfUrl("https://h"), "");
}

}  // namespace
