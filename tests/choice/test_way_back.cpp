// The way back from a bad installed build: which backup or offered build
// the folder returns to.
#include <gtest/gtest.h>

#include "choice/way_back.h"
#include "common/text.h"
#include "repo/build_name.h"

namespace fw {
namespace {

// The version key is the lower-cased version, so "V12" gives "v12", the key every Bad entry uses;
// buildDate stays empty.
InstalledRecord Record(const std::wstring& product, const std::wstring& version, bool beta,
                       const std::wstring& build) {
  InstalledRecord record;
  record.product = product;
  record.version = version;
  record.versionKey = ToLower(version);
  record.beta = beta;
  record.build = build;
  return record;
}

// A nullptr record leaves hasRecord false; such a backup (B2 below) is never the way back.
BackupBuild Backup(const std::wstring& name, const InstalledRecord* record) {
  BackupBuild backup;
  backup.backup.name = name;
  backup.hasRecord = record != nullptr;
  if (record != nullptr) backup.record = *record;
  return backup;
}

// Every bad build is a stable Quarrix v12 build with the same reason. Only the file name, the
// replacement and the cause vary.
BadBuild Bad(const std::wstring& build, const std::wstring& replacement = {},
             BadBuildWhy why = BadBuildWhy::Revoked) {
  return {.product = L"Quarrix",
          .versionKey = L"v12",
          .beta = false,
          .build = build,
          .reason = L"corrupts drawings",
          .replacement = replacement,
          .why = why};
}

TEST(WayBack, ChoosesTheNewestGoodBackupElseTheReplacementElseTheNewestGoodBuild) {
  const InstalledRecord installed = Record(L"Quarrix", L"V12", false, L"Quarrix_20261217.zip");
  const InstalledRecord older = Record(L"Quarrix", L"V12", false, L"Quarrix_20261210.zip");
  const InstalledRecord oldest = Record(L"Quarrix", L"V12", false, L"Quarrix_20261201.zip");
  const InstalledRecord otherProduct = Record(L"Tovenly", L"V12", false, L"Tovenly_20261201.zip");
  const InstalledRecord sameBuild = installed;
  // The offered builds are listed newest first (18, 17, 10). A Download result is checked by its
  // buildIndex into this list.
  const std::vector<BuildInfo> offered = {ParseBuildName(L"Quarrix/V12", L"Quarrix_20261218.zip"),
                                          ParseBuildName(L"Quarrix/V12", L"Quarrix_20261217.zip"),
                                          ParseBuildName(L"Quarrix/V12", L"Quarrix_20261210.zip")};
  struct Case {
    const char* name;
    std::vector<BadBuild> bads;
    std::vector<BackupBuild> backups;
    std::vector<BuildInfo> offered;
    WayBackKind kind;
    // The expected target is empty for Nothing and NoWay, which name no target.
    std::wstring to;  // the backup's name or the offered build's file name
  } cases[] = {
      {"installed build is good",
       {Bad(L"Quarrix_20261210.zip")},
       {Backup(L"B1", &older)},
       offered,
       WayBackKind::Nothing,
       L""},
      {"newest good backup",
       {Bad(L"Quarrix_20261217.zip")},
       {Backup(L"B3", &sameBuild), Backup(L"B2", nullptr), Backup(L"B1", &older), Backup(L"B0", &oldest)},
       offered,
       WayBackKind::RestoreBackup,
       L"B1"},
      {"letter case of the build name does not hide it",
       {Bad(L"QUARRIX_20261217.ZIP")},
       {Backup(L"B1", &older)},
       offered,
       WayBackKind::RestoreBackup,
       L"B1"},
      {"a backup of a bad build is skipped",
       {Bad(L"Quarrix_20261217.zip"), Bad(L"Quarrix_20261210.zip")},
       {Backup(L"B1", &older), Backup(L"B0", &oldest)},
       offered,
       WayBackKind::RestoreBackup,
       L"B0"},
      {"another product's backup does not count",
       {Bad(L"Quarrix_20261217.zip")},
       {Backup(L"B1", &otherProduct)},
       offered,
       WayBackKind::Download,
       L"Quarrix_20261218.zip"},
      {"the named replacement",
       {Bad(L"Quarrix_20261217.zip", L"quarrix_20261210.zip")},
       {},
       offered,
       WayBackKind::Download,
       L"Quarrix_20261210.zip"},
      {"a replacement not offered: the newest good build",
       {Bad(L"Quarrix_20261217.zip", L"Quarrix_20990101.zip")},
       {},
       offered,
       WayBackKind::Download,
       L"Quarrix_20261218.zip"},
      {"a replacement that is bad itself: the newest good build",
       {Bad(L"Quarrix_20261217.zip", L"Quarrix_20261210.zip"), Bad(L"Quarrix_20261210.zip")},
       {},
       offered,
       WayBackKind::Download,
       L"Quarrix_20261218.zip"},
      {"marked bad here, not revoked: the same way",
       {Bad(L"Quarrix_20261217.zip", {}, BadBuildWhy::FailedStart), Bad(L"Quarrix_20261218.zip")},
       {},
       offered,
       WayBackKind::Download,
       L"Quarrix_20261210.zip"},
      {"every offered build bad, no backup",
       {Bad(L"Quarrix_20261217.zip"), Bad(L"Quarrix_20261218.zip"), Bad(L"Quarrix_20261210.zip")},
       {Backup(L"B2", nullptr)},
       offered,
       WayBackKind::NoWay,
       L""},
      {"nothing offered, no backup", {Bad(L"Quarrix_20261217.zip")}, {}, {}, WayBackKind::NoWay, L""},
  };
  // For "newest good backup", B3 holds the bad installed build and B2 has no record, so both are
  // skipped. B1 (20261210) wins over the older B0.
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const WayBack way = DecideWayBack(installed, row.bads, row.backups, row.offered);
    // This is an ASSERT, so a row with the wrong kind stops before its target is read.
    ASSERT_EQ(way.kind, row.kind);
    if (way.kind == WayBackKind::RestoreBackup) {
      EXPECT_EQ(way.backup.backup.name, row.to);
    } else if (way.kind == WayBackKind::Download) {
      // at() throws when buildIndex lies outside the row's offered list, instead of reading past
      // it.
      EXPECT_EQ(row.offered.at(way.buildIndex).fileName, row.to);
    } else if (way.kind == WayBackKind::NoWay) {
      // NoWay must always explain itself with a non-empty reason.
      EXPECT_FALSE(way.reason.empty());
    }
  }
}

// The finish line names the cause: "revoked build" for Revoked, or "that failed to start" for
// FailedStart. The ending is "(from the backup)" or "(downloaded)" by the kind of way back.
TEST(WayBack, TheLogLineNamesWhyTheBuildWasLeft) {
  InstalledRecord bad = Record(L"Quarrix", L"V12", false, L"Quarrix_20261217.zip");
  // The dates are set by hand because Record leaves buildDate empty, and the text quotes them.
  bad.buildDate = L"2026-12-17";
  InstalledRecord good = Record(L"Quarrix", L"V12", false, L"Quarrix_20261210.zip");
  good.buildDate = L"2026-12-10";
  EXPECT_EQ(WayBackDoneText(Bad(bad.build), bad, good, WayBackKind::RestoreBackup),
            L"Returned from revoked build V12, build 2026-12-17 to V12, build 2026-12-10 (from the backup)");
  EXPECT_EQ(WayBackDoneText(Bad(bad.build, {}, BadBuildWhy::FailedStart), bad, good, WayBackKind::Download),
            L"Returned from build V12, build 2026-12-17 that failed to start to V12, build 2026-12-10 "
            L"(downloaded)");
}

}  // namespace
}  // namespace fw
