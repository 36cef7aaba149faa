// One decision for every front: what a job would do to an installation
// (update, reinstall, downgrade) and whether it goes ahead unasked.
#include <gtest/gtest.h>

#include "choice/update_verdict.h"
#include "choice/way_back.h"
#include "choice/window_decisions.h"
#include "repo/build_name.h"
#include "repo/product_table.h"

namespace fw {
namespace {

// The fixture is a product table in which entry 0 is treated as Quarrix and given two versions,
// plus a record of Quarrix's stable V12 build Quarrix_20261217.zip as the installed one; every
// case is judged against that record.
class UpdateVerdictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    products_ = BuildProductTable();
    ProductInfo& quarrix = products_[0];
    // The push order fixes the indices that Request and the record rely on: V12 is versions[0] and
    // V11 is versions[1].
    quarrix.versions.push_back(MakeVersionInfo(quarrix, L"V12", 12, false));
    quarrix.versions.push_back(MakeVersionInfo(quarrix, L"V11", 11, false));
    // The record comes from the parsed build name, so it carries the build's date, 2026-12-17,
    // which the notes and texts below quote.
    installed_ = MakeInstalledRecord(quarrix, quarrix.versions[0], false,
                                     ParseBuildName(L"Quarrix/app/V12/main", L"Quarrix_20261217.zip"), {});
  }
  // Builds an Update request for Quarrix. Any version other than L"V12" maps to versions[1] (V11),
  // and the beta flag picks the channel folder; for example, ("V12", true, X) parses X under
  // Quarrix/app/V12/beta.
  JobRequest Request(const std::wstring& version, bool beta, const std::wstring& build) {
    const ProductInfo& quarrix = products_[0];
    JobRequest request;
    request.kind = JobKind::Update;
    request.product = quarrix;
    request.version = quarrix.versions[version == L"V12" ? 0 : 1];
    request.beta = beta;
    request.application = ParseBuildName(L"Quarrix/app/" + version + (beta ? L"/beta" : L"/main"), build);
    return request;
  }

  std::vector<ProductInfo> products_;
  InstalledRecord installed_;
};

TEST_F(UpdateVerdictTest, OnlyANewerBuildIsAnUpdateAndNothingOlderGoesAheadUnasked) {
  // These are the four ways a start can be asked for: plain as an automatic start, a build chosen
  // by hand, a hand choice with leave to downgrade, and a reinstall.
  const UpdateAsk byDefault{};
  const UpdateAsk named{.chosenByHand = true};
  const UpdateAsk downgrade{.chosenByHand = true, .allowDowngrade = true};
  const UpdateAsk reinstall{.reinstall = true};
  // Each row is one request measured against the installed 20261217 build. A same-day time suffix
  // (20261217_120000) orders after the plain date, and an older version stays a downgrade even
  // when its build is dated 2027. An older beta asked for plainly is reported up to date rather
  // than refused. A build name without a date cannot be ordered, so it is treated as an update.
  const struct {
    const char* what;
    std::wstring version;
    bool beta;
    std::wstring build;
    UpdateAsk ask;
    JobIntent intent;
    UpdateVerdict verdict;
  } cases[] = {
      {"a newer build", L"V12", false, L"Quarrix_20261218.zip", byDefault, JobIntent::Update,
       UpdateVerdict::Start},
      {"a later build of the same day", L"V12", false, L"Quarrix_20261217_120000.zip", byDefault,
       JobIntent::Update, UpdateVerdict::Start},
      {"the installed build", L"V12", false, L"Quarrix_20261217.zip", byDefault, JobIntent::Reinstall,
       UpdateVerdict::UpToDate},
      {"the installed build, reinstalled", L"V12", false, L"Quarrix_20261217.zip", reinstall,
       JobIntent::Reinstall, UpdateVerdict::Start},
      {"an older beta build offered as the newest", L"V12", true, L"Quarrix_20261214_beta_2.zip", byDefault,
       JobIntent::Downgrade, UpdateVerdict::UpToDate},
      {"an older build named", L"V12", false, L"Quarrix_20261201.zip", named, JobIntent::Downgrade,
       UpdateVerdict::Refused},
      {"an older build named with leave to downgrade", L"V12", false, L"Quarrix_20261201.zip", downgrade,
       JobIntent::Downgrade, UpdateVerdict::Start},
      {"an older version, though its build is dated later", L"V11", false, L"Quarrix_20270101.zip", named,
       JobIntent::Downgrade, UpdateVerdict::Refused},
      {"a newer beta build", L"V12", true, L"Quarrix_20261220_beta.zip", byDefault, JobIntent::Update,
       UpdateVerdict::Start},
      {"a build without a date cannot be ordered: offered as before", L"V12", false, L"Quarrix.zip",
       byDefault, JobIntent::Update, UpdateVerdict::Start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The record is passed by pointer; nullptr stands for a folder with no record, as the next
    // check shows.
    const UpdateDecision decision = DecideUpdate(&installed_, Request(c.version, c.beta, c.build), c.ask);
    EXPECT_EQ(decision.intent, c.intent);
    EXPECT_EQ(decision.verdict, c.verdict);
  }
  // No record: nothing is known, so any build is an update.
  EXPECT_EQ(DecideUpdate(nullptr, Request(L"V11", false, L"Quarrix_20200101.zip"), named).verdict,
            UpdateVerdict::Start);

  // A newer build not yet offered to this machine goes ahead only when named;
  // a new installation takes it when nothing else is offered.
  JobRequest held = Request(L"V12", false, L"Quarrix_20261218.zip");
  // Marks the build as held back from this machine, so it is no longer offered.
  held.application.offered = false;
  EXPECT_EQ(DecideUpdate(&installed_, held, byDefault).verdict, UpdateVerdict::NotOffered);
  EXPECT_EQ(DecideUpdate(nullptr, held, byDefault).verdict, UpdateVerdict::NotOffered);
  EXPECT_EQ(DecideUpdate(&installed_, held, named).verdict, UpdateVerdict::Start);
  // As an Install with no record, a held-back build still starts when asked for plainly.
  held.kind = JobKind::Install;
  EXPECT_EQ(DecideUpdate(nullptr, held, byDefault).verdict, UpdateVerdict::Start);
}

TEST_F(UpdateVerdictTest, TheInstalledBuildIsFoundAmongTheRevocations) {
  // Each entry gives a build path, a reason and a replacement path. The first entry names the
  // installed file name but under the beta channel, so matching goes by the whole path and not by
  // the file name alone.
  const std::vector<Revocation> revocations = {
      {L"Quarrix/app/V12/beta/Quarrix_20261217.zip", L"beta only", L""},
      {L"Quarrix/app/V12/main/Quarrix_20261217.zip", L"loses drawings",
       L"Quarrix/app/V12/main/Quarrix_20261201.zip"},
  };
  // As every front finds it: the revocations as bad builds, matched against the record.
  const std::vector<BadBuild> revoked = RevokedBuilds(revocations);
  const BadBuild* found = FindBadBuild(revoked, installed_);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->reason, L"loses drawings");
  // With only the beta entry, nothing matches the installed stable build, so the lookup yields
  // nullptr.
  EXPECT_EQ(FindBadBuild(RevokedBuilds({revocations[0]}), installed_), nullptr);
}

TEST_F(UpdateVerdictTest, TheWordsSayReinstallAndDowngrade) {
  EXPECT_EQ(StartCaption(FolderState::Update, JobIntent::Reinstall), L"Reinstall");
  EXPECT_EQ(StartCaption(FolderState::Update, JobIntent::Downgrade), L"Downgrade");
  EXPECT_EQ(StartCaption(FolderState::Update, JobIntent::Update), L"Update");
  EXPECT_EQ(StartCaption(FolderState::Install, JobIntent::Install), L"Install");
  // The downgrade note quotes the installed version and build date taken from the record.
  EXPECT_EQ(IntentNotes(JobIntent::Downgrade, &installed_),
            std::vector<std::wstring>{
                L"This is a downgrade: the build is older than the installed one (Installed: V12, build "
                L"2026-12-17)."});
  EXPECT_EQ(IntentNotes(JobIntent::Reinstall, &installed_),
            std::vector<std::wstring>{L"This build is installed already; it is installed again."});
  EXPECT_TRUE(IntentNotes(JobIntent::Update, &installed_).empty());
  const JobRequest beta = Request(L"V12", true, L"Quarrix_20261214_beta_2.zip");
  // OfferedRecord turns the request into a record, so its date 2026-12-14 and the "(beta)" mark
  // appear in the text.
  EXPECT_EQ(
      UpToDateText(installed_, JobIntent::Downgrade, OfferedRecord(beta)),
      L"Up to date: V12, build 2026-12-17 is installed. The build offered, V12, build 2026-12-14 (beta), is "
      L"older.");
}

}  // namespace
}  // namespace fw
