// Where a machine stands in a rollout: its draw per build over a simulated
// fleet, the settings file's rank, its id kept once in the state folder, and
// matching an installation's build against a revocation's path.

#include <sodium.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "common/text.h"
#include "repo/machine_place.h"
#include "repo/release_policy.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each id is 16 random bytes written as 32 lowercase hex characters; the hex buffer holds 33
// because sodium_bin2hex also writes a terminating NUL. randombytes_buf needs sodium_init to have
// run first, which the caller does before building the fleet.
std::vector<std::string> Fleet(std::size_t machines) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < machines; ++i) {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    char hex[33];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    ids.emplace_back(hex);
  }
  return ids;
}

// Each bool result counts as 0 or 1, so offered is the number of machines offered at this share.
// An empty fleet would divide zero by zero and give NaN.
double OfferedPercent(const std::vector<std::string>& fleet, const std::string& build, unsigned share) {
  std::size_t offered = 0;
  for (const auto& id : fleet)
    offered += fw::IsOfferedAt(fw::RolloutDraw(id, build), share, fw::RolloutRank::Normal);
  return 100.0 * static_cast<double>(offered) / static_cast<double>(fleet.size());
}

TEST(RolloutDraw, TenThousandMachinesGetTheSetShareAndRaisingItOnlyAddsMachines) {
  ASSERT_GE(sodium_init(), 0);
  const std::vector<std::string> fleet = Fleet(10000);
  const std::string build = "Quarrix/app/V12/main/Quarrix_20261210.zip";
  // With 10000 machines the spread of the offered share at 50 % is about 0.5 points, so the
  // allowed 2 points is roughly four times that. The 0 and 100 ends check that nobody or everybody
  // is offered.
  for (const unsigned share : {0u, 1u, 5u, 10u, 20u, 30u, 50u, 75u, 99u, 100u}) {
    const double offered = OfferedPercent(fleet, build, share);
    EXPECT_LE(std::abs(offered - share), 2.0) << share << " % set, " << offered << " % offered";
  }
  // The same id and build must always give the same draw. A machine offered at one share must stay
  // offered at each higher step of 10, up to 100, so raising the share never withdraws a build.
  for (const auto& id : fleet) {
    const unsigned draw = fw::RolloutDraw(id, build);
    EXPECT_EQ(draw, fw::RolloutDraw(id, build));
    for (unsigned share = 0; share < 100; share += 10) {
      if (fw::IsOfferedAt(draw, share, fw::RolloutRank::Normal)) {
        ASSERT_TRUE(fw::IsOfferedAt(draw, share + 10, fw::RolloutRank::Normal)) << id << " at " << share;
      }
    }
  }
  // Each build draws its own machines: at 50 % each, about a quarter get both.
  const std::string other = "Quarrix/app/V12/main/Quarrix_20261224.zip";
  std::size_t both = 0;
  // Per the boundary table below, a Normal machine is offered when its draw is below share times
  // 100, so a draw under 5000 means offered at 50 %. Independent draws give 0.5 × 0.5 = 25 %, and
  // dividing the count over 10000 machines by 100 turns it into a percent.
  for (const auto& id : fleet) both += fw::RolloutDraw(id, build) < 5000 && fw::RolloutDraw(id, other) < 5000;
  EXPECT_NEAR(static_cast<double>(both) / 100.0, 25.0, 2.0);
}

// Draws run from 0 to 9999: draw 99 is inside 1 % and draw 100 is outside it. First is offered
// even at share 0, and Last is offered only once the share reaches 100.
TEST(RolloutDraw, TheSettingPutsAMachineFirstOrLast) {
  const struct {
    unsigned draw, share;
    fw::RolloutRank rank;
    bool offered;
  } cases[] = {
      {0, 0, fw::RolloutRank::Normal, false},     {0, 1, fw::RolloutRank::Normal, true},
      {99, 1, fw::RolloutRank::Normal, true},     {100, 1, fw::RolloutRank::Normal, false},
      {9999, 99, fw::RolloutRank::Normal, false}, {9999, 100, fw::RolloutRank::Normal, true},
      {9999, 0, fw::RolloutRank::First, true},    {0, 99, fw::RolloutRank::Last, false},
      {0, 100, fw::RolloutRank::Last, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fw::IsOfferedAt(c.draw, c.share, c.rank), c.offered) << c.draw << " " << c.share;
}

// Four threads load the id at once from a folder that does not yet exist, and every one must end
// with the same 32-character id.
TEST(MachineId, IsMadeOnceKeptAndNeverReadThroughALink) {
  fwtest::TempDir tmp;
  const std::wstring folder = fw::Utf8ToWide(tmp / "state");
  std::string ids[4];
  std::wstring errors[4];
  std::vector<std::thread> runs;
  for (int i = 0; i < 4; ++i) runs.emplace_back([&, i] { fw::LoadMachineId(folder, ids[i], errors[i]); });
  for (auto& run : runs) run.join();
  ASSERT_EQ(ids[0].size(), 32u) << fw::WideToUtf8(errors[0]);
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  std::string again;
  std::wstring error;
  ASSERT_TRUE(fw::LoadMachineId(folder, again, error));
  EXPECT_EQ(again, ids[0]);
  // The id file must be readable and writable by its owner only, with no group or other bits.
  EXPECT_EQ(fs::status(tmp / "state/machine-id").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A damaged id is made anew; a link in its place is left alone and refused.
  fwtest::WriteFile(tmp / "state/machine-id", "not an id\n");
  ASSERT_TRUE(fw::LoadMachineId(folder, again, error));
  EXPECT_NE(again, ids[0]);
  EXPECT_EQ(again.size(), 32u);
  fs::remove(tmp / "state/machine-id");
  // The link target holds a well-formed id, so the refusal must come from the link itself, not
  // from the content. The link must still be in place afterwards, not replaced by a new file.
  fwtest::WriteFile(tmp / "elsewhere", "0123456789abcdef0123456789abcdef\n");
  fs::create_symlink(tmp / "elsewhere", tmp / "state/machine-id");
  EXPECT_FALSE(fw::LoadMachineId(folder, again, error));
  EXPECT_NE(error.find(L"not a regular file"), std::wstring::npos) << fw::WideToUtf8(error);
  EXPECT_TRUE(fs::is_symlink(tmp / "state/machine-id"));
}

// The version key matches in either case, but the file name must match case exactly. A beta
// installation does not match a path under main, and v1 must not match V12 as a prefix.
TEST(Revocation, AnInstalledBuildIsMatchedByProductVersionChannelAndFile) {
  const std::wstring path = L"Quarrix/app/V12/main/Quarrix_20261210.zip";
  const struct {
    const wchar_t *product, *versionKey;
    bool beta;
    const wchar_t* file;
    bool matches;
  } cases[] = {
      {L"Quarrix", L"v12", false, L"Quarrix_20261210.zip", true},
      {L"Quarrix", L"V12", false, L"Quarrix_20261210.zip", true},
      {L"Quarrix", L"v12", true, L"Quarrix_20261210.zip", false},
      {L"Quarrix", L"v1", false, L"Quarrix_20261210.zip", false},
      {L"Quarrix", L"v12", false, L"quarrix_20261210.zip", false},
      {L"Tovenly", L"v12", false, L"Quarrix_20261210.zip", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fw::IsApplicationBuildPath(path, c.product, c.versionKey, c.beta, c.file), c.matches)
        << fw::WideToUtf8(c.versionKey) << " " << c.beta << " " << fw::WideToUtf8(c.file);
}

}  // namespace
