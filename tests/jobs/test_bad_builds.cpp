// The marks of builds that failed to start on this machine, kept in the state folder.
#include <filesystem>

#include <gtest/gtest.h>

#include "jobs/bad_builds.h"
#include "support/temp_dir.h"

namespace fwtest {
namespace {

fw::InstalledRecord Record(const std::wstring& build, bool beta = false) {
  fw::InstalledRecord record;
  record.product = L"Quarrix";
  record.version = L"V12";
  record.versionKey = L"v12";
  record.beta = beta;
  record.build = build;
  return record;
}

TEST(BadBuildMarks, KeptPerBuildAndChannelAndReplacedByANewerMarkOfTheSameBuild) {
  TempDir tmp;
  std::wstring error;
  ASSERT_TRUE(fw::MarkBuildBad(tmp.wpath(), Record(L"Quarrix_20261217.zip"), L"killed by signal 11", error));
  ASSERT_TRUE(fw::MarkBuildBad(tmp.wpath(), Record(L"Quarrix_20261217.zip", true), L"beta\tcrash\n", error));
  ASSERT_TRUE(fw::MarkBuildBad(tmp.wpath(), Record(L"Quarrix_20261217.zip"), L"killed by signal 6", error));
  std::vector<std::wstring> warnings;
  const auto marks =
      fw::ReadBadBuildMarks(tmp.wpath(), [&](const std::wstring& line) { warnings.push_back(line); });
  EXPECT_TRUE(warnings.empty());
  ASSERT_EQ(marks.size(), 2u);
  const fw::BadBuild* stable = fw::FindBadBuild(marks, Record(L"quarrix_20261217.ZIP"));
  ASSERT_NE(stable, nullptr);
  EXPECT_EQ(stable->reason, L"killed by signal 6");
  EXPECT_EQ(stable->why, fw::BadBuildWhy::FailedStart);
  // A reason's tab or line end cannot break the file into other marks.
  EXPECT_EQ(fw::FindBadBuild(marks, Record(L"Quarrix_20261217.zip", true))->reason, L"beta\\x09crash\\x0A");
  EXPECT_EQ(fw::FindBadBuild(marks, Record(L"Quarrix_20261210.zip")), nullptr);
  EXPECT_EQ(FileMode(tmp / "bad-builds"), 0600u);
}

TEST(BadBuildMarks, ADamagedFileIsReportedAndALinkIsNeverWrittenThrough) {
  TempDir tmp;
  WriteFile(tmp / "bad-builds", "Quarrix\tv12\tstable\tQuarrix_1.zip\tcrash\ngarbage\nQuarrix\tv12\tst");
  std::vector<std::wstring> warnings;
  const auto marks =
      fw::ReadBadBuildMarks(tmp.wpath(), [&](const std::wstring& line) { warnings.push_back(line); });
  EXPECT_EQ(marks.size(), 1u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(L"2 damaged line(s)"), std::wstring::npos);

  TempDir other;
  WriteFile(other / "victim", "unchanged");
  std::filesystem::remove(tmp / "bad-builds");
  std::filesystem::create_symlink(other / "victim", tmp / "bad-builds");
  std::wstring error;
  // A link is not read as marks; the mark is refused rather than lose what the link hides.
  EXPECT_FALSE(fw::MarkBuildBad(tmp.wpath(), Record(L"Quarrix_2.zip"), L"crash", error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadFile(other / "victim"), "unchanged");
}

}  // namespace
}  // namespace fwtest
