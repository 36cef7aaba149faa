// The installation record and the bounded backups: what a record keeps and
// refuses, which backups go when N are kept, and the order of backups made
// within one second.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "common/text.h"
#include "jobs/backups.h"
#include "jobs/installed_record.h"
#include "support/temp_dir.h"

namespace {

using fw::InstalledRecord;

// A full record is formatted and parsed back, a record with only a product and a build is read the
// same way, and then damaged texts must be refused by the parser.
TEST(InstalledRecord, KeepsEveryFieldAndRefusesADamagedRecord) {
  InstalledRecord record;
  record.product = L"Quarrix";
  record.version = L"V12";
  record.versionKey = L"v12";
  record.beta = true;
  record.build = L"Quarrix_20261214_beta_2.zip";
  record.buildDate = L"2026-12-14";
  // The first package carries a 32-character MD5 and the second has none, so an empty MD5 must
  // come back empty after the round trip.
  record.packages = {{L"application", record.build, std::wstring(32, L'a'), 1234},
                     {L"ext", L"Quarrix_ext_20261201.zip", L"", 99}};
  InstalledRecord read;
  std::wstring error;
  ASSERT_TRUE(fw::ParseInstalledRecord(fw::FormatInstalledRecord(record), read, error))
      << fw::WideToUtf8(error);
  EXPECT_EQ(read.product, record.product);
  EXPECT_EQ(read.versionKey, L"v12");
  EXPECT_TRUE(read.beta);
  EXPECT_EQ(read.buildDate, L"2026-12-14");
  ASSERT_EQ(read.packages.size(), 2u);
  EXPECT_EQ(read.packages[0].md5, std::wstring(32, L'a'));
  EXPECT_EQ(read.packages[1].md5, L"");
  EXPECT_EQ(read.packages[1].size, 99u);
  // The text joins the version, the build date and a beta mark.
  EXPECT_EQ(fw::InstalledBuildText(read), L"V12, build 2026-12-14 (beta)");

  // A request that knows no version (a test's, a hand-made one) still leaves a readable record.
  InstalledRecord bare;
  bare.product = L"Tovenly";
  bare.build = L"Tovenly_custom.zip";
  ASSERT_TRUE(fw::ParseInstalledRecord(fw::FormatInstalledRecord(bare), read, error))
      << fw::WideToUtf8(error);
  // With no version and no build date, the text starts with ", build" and falls back to the
  // build's file name.
  EXPECT_EQ(fw::InstalledBuildText(read), L", build Tovenly_custom.zip");

  // Each text must fail: no build line, no channel line, a channel value that is not accepted, a
  // package line that does not parse, and an unknown key.
  for (const char* damaged :
       {"product = Quarrix\nchannel = stable\n",  // no build
        "product = Quarrix\nbuild = Q.zip\n",     // no channel
        "product = Quarrix\nbuild = Q.zip\nchannel = nightly\n",
        "product = Quarrix\nbuild = Q.zip\nchannel = stable\npackage = app 12 xyz Q.zip\n",
        "product = Quarrix\nbuild = Q.zip\nchannel = stable\nowner = someone\n"}) {
    SCOPED_TRACE(damaged);
    EXPECT_FALSE(fw::ParseInstalledRecord(damaged, read, error));
  }
}

// All backups sit in one folder with an empty build key and zero numbers, so only their order, the
// keep count and the needed list decide which go.
fw::BackupInfo Backup(const std::wstring& name) {
  return {L"/x/Q-Backup/" + name, name, L"", 0, 0, L"", L""};
}

TEST(BoundedBackups, TheNewestAreKeptAndNoneThatIsNeeded) {
  const std::vector<fw::BackupInfo> backups = {Backup(L"e.zip"), Backup(L"d.zip"), Backup(L"c.zip"),
                                               Backup(L"b.zip"), Backup(L"a.zip")};
  const auto names = [](const std::vector<fw::BackupInfo>& list) {
    std::vector<std::wstring> result;
    for (const fw::BackupInfo& backup : list) result.push_back(backup.name);
    return result;
  };
  // The list is newest first. Keeping 3 of five leaves e, d and c, so b and a are returned for
  // removal.
  EXPECT_EQ(names(fw::BackupsBeyond(backups, 3, {}, L"")), (std::vector<std::wstring>{L"b.zip", L"a.zip"}));
  // A path in the needed list is never returned, so a.zip stays and only b.zip goes.
  EXPECT_EQ(names(fw::BackupsBeyond(backups, 3, {L"/x/Q-Backup/a.zip"}, L"")),
            std::vector<std::wstring>{L"b.zip"});
  // With one kept, e.zip stays as the newest and c.zip stays because it is needed; every other
  // backup goes.
  EXPECT_EQ(names(fw::BackupsBeyond(backups, 1, {L"/x/Q-Backup/e.zip", L"/x/Q-Backup/c.zip"}, L"")),
            (std::vector<std::wstring>{L"d.zip", L"b.zip", L"a.zip"}));
  // kKeepAllBackups, or a keep count equal to the size of the list, returns nothing.
  EXPECT_TRUE(fw::BackupsBeyond(backups, fw::kKeepAllBackups, {}, L"").empty());
  EXPECT_TRUE(fw::BackupsBeyond(backups, 5, {}, L"").empty());
}

// Backups are there to undo a change: the previous build's backup outlives
// any number of backups of the installed build, and a second backup of one
// build never pushes out an older build's.
TEST(BoundedBackups, EachBuildKeepsItsNewestBackupBeforeAnyBuildKeepsTwo) {
  // Same folder and name as Backup, plus the build the backup was taken of.
  const auto backup = [](const std::wstring& name, const std::wstring& build) {
    fw::BackupInfo info = Backup(name);
    info.buildKey = build;
    return info;
  };
  const auto names = [](const std::vector<fw::BackupInfo>& list) {
    std::vector<std::wstring> result;
    for (const fw::BackupInfo& info : list) result.push_back(info.name);
    return result;
  };
  using Names = std::vector<std::wstring>;
  const struct {
    const char* what;
    std::vector<fw::BackupInfo> backups;  // newest first
    std::size_t keep;
    std::wstring installed;
    Names removed;
  } cases[] = {
      {"reinstalls of the current build keep the previous build's backup",
       {backup(L"4.zip", L"new"), backup(L"3.zip", L"new"), backup(L"2.zip", L"new"),
        backup(L"1.zip", L"old")},
       2,
       L"new",
       {L"3.zip", L"2.zip"}},
      {"with one kept, the previous build's backup stays beside a newer one of the installed build",
       {backup(L"3.zip", L"new"), backup(L"2.zip", L"old"), backup(L"1.zip", L"older")},
       1,
       L"new",
       {L"1.zip"}},
      {"a second backup of one build goes before an older build's",
       {backup(L"4.zip", L"b"), backup(L"3.zip", L"a"), backup(L"2.zip", L"a"), backup(L"1.zip", L"c")},
       3,
       L"d",
       {L"2.zip"}},
      {"plain updates keep the newest",
       {backup(L"3.zip", L"c"), backup(L"2.zip", L"b"), backup(L"1.zip", L"a")},
       2,
       L"d",
       {L"1.zip"}},
      {"backups whose build is not known count as builds of their own",
       {backup(L"3.zip", L""), backup(L"2.zip", L"a"), backup(L"1.zip", L"")},
       2,
       L"a",
       {L"1.zip"}},
  };
  // In the first case, 4.zip is the installed build's newest and 1.zip the only backup of "old",
  // so with two kept, 3.zip and 2.zip go. In the third case, 4, 3 and 1 are each their build's
  // newest and fill the three places, so the second "a" backup goes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(names(fw::BackupsBeyond(c.backups, c.keep, {}, c.installed)), c.removed);
  }
}

// Names alone would put "Backup-S.zip" after "Backup-S-2.zip" ("-" sorts
// before "."), and the bound would then remove the newer one.
TEST(BoundedBackups, BackupsOfOneSecondAreListedNewestFirst) {
  fwtest::TempDir dir;
  const std::string folder = dir / "Q-Backup";
  for (const char* name : {"Backup-261217080501.zip", "Backup-261217080501-2.zip",
                           "Backup-261217080501-10.zip", "Backup-261217080459.zip"}) {
    fwtest::WriteFile(folder + "/" + name, "zip");
    // Every file gets the same modification time, so only the names can order them.
    std::filesystem::last_write_time(folder + "/" + name, std::filesystem::file_time_type{});
  }
  std::vector<std::wstring> order;
  // The listing is asked for the installation path "Q", and its backups are the ones in "Q-Backup"
  // beside it.
  for (const fw::BackupInfo& backup : fw::ListBackups(fw::Utf8ToWide(dir / "Q")))
    order.push_back(backup.name);
  // Within one second the numbered suffix orders them: -10 comes before -2, which comes before no
  // suffix, and all three come ahead of the earlier second.
  EXPECT_EQ(order, (std::vector<std::wstring>{L"Backup-261217080501-10.zip", L"Backup-261217080501-2.zip",
                                              L"Backup-261217080501.zip", L"Backup-261217080459.zip"}));
}

}  // namespace
