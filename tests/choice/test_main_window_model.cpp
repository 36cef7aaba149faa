// The window model against a real loopback repository: what the folder
// means, which lists and controls follow, and what a job would be made of.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "choice/main_window_model.h"
#include "choice/window_decisions.h"
#include "common/text.h"
#include "jobs/installed_record.h"
#include "repo/build_name.h"
#include "support/loopback_repo.h"
#include "support/make_zip.h"

namespace fw {
namespace {

using fwtest::MakeZip;

std::wstring W(const std::string& text) { return Utf8ToWide(text); }

class MainWindowModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string r = repo_.RepoRoot();
    MakeZip(r + "/Fetchwell/Fetchwell_20240101.zip", {{"Fetchwell", "#!/bin/sh\n", 0755}});
    MakeZip(r + "/Quarrix/app/V5/main/Quarrix_20240315_101500.zip", {{"Quarrix", "new", 0755}});
    MakeZip(r + "/Quarrix/app/V5/main/Quarrix_20240301.zip", {{"Quarrix", "old", 0755}});
    MakeZip(r + "/Quarrix/app/V5/beta/Quarrix_20240320_beta.zip", {{"Quarrix", "beta", 0755}});
    MakeZip(r + "/Quarrix/app/V4/main/Quarrix_20230101.zip", {{"Quarrix", "v4", 0755}});
    MakeZip(r + "/Quarrix/config/MachineA_20240315_101500.zip", {{"machine.cfg", "A", 0644}});
    MakeZip(r + "/Quarrix/config/MachineB.zip", {{"machine.cfg", "B", 0644}});
    MakeZip(r + "/Tovenly/app/V2/main/Tovenly_20240101.zip", {{"Tovenly", "t", 0755}});
    repo_.StartServer();
    client_ = repo_.MakeClient();
    std::wstring error;
    ASSERT_TRUE(client_->CheckServer(0, error)) << WideToUtf8(error);
    model_ = std::make_unique<MainWindowModel>(*client_,
                                               [this](const std::wstring& line) { log_.push_back(line); });
  }
  // The folder holds Quarrix V5's newest build, as its record says.
  InstalledRecord InstallNewestQuarrix(const std::string& folder) {
    fwtest::WriteFile(folder + "/Quarrix", "#!/bin/sh\n", 0755);
    const ProductInfo& quarrix = client_->Products()[0];
    const InstalledRecord record =
        MakeInstalledRecord(quarrix, quarrix.versions[0], false,
                            ParseBuildName(L"Quarrix/app/V5/main", L"Quarrix_20240315_101500.zip"), {});
    std::wstring error;
    EXPECT_TRUE(WriteInstalledRecord(W(folder), record, error)) << WideToUtf8(error);
    return record;
  }
  std::string Folder(const std::string& name) {
    const std::string path = repo_.tmp / name;
    std::filesystem::create_directories(path);
    return path;
  }

  fwtest::LoopbackRepo repo_;
  std::unique_ptr<HttpClient> client_;
  std::unique_ptr<MainWindowModel> model_;
  std::vector<std::wstring> log_;
};

TEST_F(MainWindowModelTest, FolderWithOtherContentSuggestsAnInstallFolderOnceAProductIsChosen) {
  const std::string downloads = Folder("downloads");
  fwtest::WriteFile(downloads + "/setup.txt", "x");
  model_->Open(L"", W(downloads), W(repo_.tmp / "base"));
  MainWindowView view = model_->View();
  EXPECT_EQ(view.folder, L"");
  EXPECT_EQ(model_->State(), FolderState::None);
  EXPECT_FALSE(view.startEnabled);
  EXPECT_EQ(view.startCaption, L"Update");
  EXPECT_TRUE(view.productsEnabled);

  model_->SelectProduct(0);
  view = model_->View();
  EXPECT_EQ(view.folder, W(repo_.tmp / "base/Quarrix"));
  EXPECT_EQ(model_->State(), FolderState::Install);
  EXPECT_EQ(view.versions.items, (std::vector<std::wstring>{L"V5", L"V4"}));
  EXPECT_EQ(view.versions.selected, 0);
  EXPECT_EQ(view.builds.items.size(), 2u);
  EXPECT_EQ(view.builds.selected, 0);
  EXPECT_TRUE(view.installOptionsVisible);
  EXPECT_TRUE(view.betaEnabled);
  // Two machine configurations: the user must pick one before Install is possible.
  EXPECT_EQ(view.configs.items.size(), 2u);
  EXPECT_EQ(view.configs.selected, -1);
  EXPECT_FALSE(view.startEnabled);
  model_->SelectConfig(1);
  view = model_->View();
  EXPECT_TRUE(view.startEnabled);
  EXPECT_EQ(view.startCaption, L"Install");

  // The other product moves the suggestion along; a typed folder is the user's.
  model_->SelectProduct(1);
  EXPECT_EQ(model_->View().folder, W(repo_.tmp / "base/Tovenly"));
  model_->TypeFolder(W(repo_.tmp / "mine"));
  model_->SelectProduct(0);
  EXPECT_EQ(model_->View().folder, W(repo_.tmp / "mine"));
  EXPECT_TRUE(log_.empty());
}

TEST_F(MainWindowModelTest, InstalledFolderFixesTheProductAndOffersBothChannels) {
  const std::string install = Folder("install");
  fwtest::WriteFile(install + "/Quarrix", "#!/bin/sh\n", 0755);
  model_->Open(W(install), L"", L"");
  MainWindowView view = model_->View();
  EXPECT_EQ(model_->State(), FolderState::Update);
  EXPECT_EQ(view.checkedProduct, 0);
  EXPECT_FALSE(view.productsEnabled);
  EXPECT_FALSE(view.installOptionsVisible);
  EXPECT_TRUE(view.startEnabled);
  EXPECT_EQ(view.startCaption, L"Update");

  model_->SelectBuild(1);
  EXPECT_EQ(model_->Choice().buildIndex, 1);
  model_->SetBeta(true);
  view = model_->View();
  EXPECT_TRUE(view.betaChecked);
  EXPECT_EQ(view.builds.items, (std::vector<std::wstring>{L"Quarrix_20240320_beta.zip"}));
  model_->SetBeta(false);
  view = model_->View();
  // The beta build is not in the stable list: the newest stable one is chosen again.
  EXPECT_EQ(view.builds.selected, 0);
  EXPECT_EQ(view.builds.items.size(), 2u);

  // The other version has no beta channel: the box clears and cannot be set.
  model_->SelectVersion(1);
  view = model_->View();
  EXPECT_FALSE(view.betaEnabled);
  EXPECT_TRUE(EqualsIgnoringCase(model_->Choice().version->key, L"V4"));
  // Typing the folder again keeps the version the user preferred.
  model_->TypeFolder(W(install));
  EXPECT_EQ(model_->View().versions.selected, 1);
}

// A current installation is shown up to date: the start button offers a
// reinstall (or a downgrade for an older build) by name, never an update,
// and -auto leaves it alone.
TEST_F(MainWindowModelTest, CurrentInstallationIsUpToDateAndOnlyAnExplicitReinstallIsOffered) {
  const std::string install = Folder("current");
  InstallNewestQuarrix(install);
  model_->Open(W(install), L"", L"");
  MainWindowView view = model_->View();
  EXPECT_TRUE(view.upToDate);
  EXPECT_EQ(view.startCaption, L"Reinstall");
  EXPECT_NE(view.statusText.find(L"Up to date: V5, build 2024-03-15 is installed."), std::wstring::npos)
      << WideToUtf8(view.statusText);
  EXPECT_EQ(model_->Intent(), JobIntent::Reinstall);
  EXPECT_EQ(IntentNotes(model_->Intent(), model_->Installed()),
            std::vector<std::wstring>{L"This build is installed already; it is installed again."});
  const AutoStartDecision automatic = DecideAutoStart(model_->Choice(), model_->Installed());
  EXPECT_EQ(automatic.action, AutoStartDecision::Action::UpToDate);
  EXPECT_EQ(automatic.line, L"Up to date: V5, build 2024-03-15 is installed. Nothing to do.");

  model_->SelectBuild(1);  // Quarrix_20240301.zip
  view = model_->View();
  EXPECT_EQ(view.startCaption, L"Downgrade");
  EXPECT_EQ(IntentNotes(model_->Intent(), model_->Installed()).size(), 1u);
  model_->SetBeta(true);  // a newer beta build
  view = model_->View();
  EXPECT_FALSE(view.upToDate);
  EXPECT_EQ(view.startCaption, L"Update");
  EXPECT_EQ(DecideAutoStart(model_->Choice(), model_->Installed()).action, AutoStartDecision::Action::Start);
}

TEST_F(MainWindowModelTest, ABadInstalledBuildIsSaidWithItsWayBackAndNeverTheDefault) {
  const std::string install = Folder("revoked");
  const InstalledRecord record = InstallNewestQuarrix(install);
  const BadBuild revoked{.product = L"Quarrix",
                         .versionKey = L"v5",
                         .beta = false,
                         .build = L"Quarrix_20240315_101500.zip",
                         .reason = L"corrupts drawings",
                         .replacement = {},
                         .why = BadBuildWhy::Revoked};
  model_->SetRevokedBuilds({revoked}, W(Folder("state")));
  model_->Open(W(install), L"", L"");
  // No backup: the way back downloads the newest good build, preselected.
  MainWindowView view = model_->View();
  EXPECT_NE(
      view.statusText.find(L"The installed build V5, build 2024-03-15 was revoked by the publisher: corrupts "
                           L"drawings. The way back downloads Quarrix_20240301.zip."),
      std::wstring::npos)
      << WideToUtf8(view.statusText);
  EXPECT_EQ(view.builds.selected, 1);
  EXPECT_NE(view.builds.items[0].find(L"(revoked)"), std::wstring::npos);
  EXPECT_FALSE(view.upToDate);
  EXPECT_NE(
      std::find(log_.begin(), log_.end(),
                L"The installed build V5, build 2024-03-15 was revoked by the publisher: corrupts drawings."),
      log_.end());
  EXPECT_EQ(view.startCaption, L"Downgrade");
  EXPECT_TRUE(view.startEnabled);
  // -auto takes the way back by the download; it never calls the bad build up to date.
  EXPECT_EQ(DecideAutoStart(model_->Choice(), model_->Installed(), &model_->WayBackOfInstalled()).action,
            AutoStartDecision::Action::Start);
  model_->SelectBuild(0);  // the revoked build itself
  std::wstring reason;
  EXPECT_FALSE(model_->CanStart(reason));
  EXPECT_NE(reason.find(L"a revoked build is never installed"), std::wstring::npos);
  EXPECT_FALSE(model_->View().startEnabled);

  // A backup of the good build: the way back is a restore.
  InstalledRecord good = record;
  good.build = L"Quarrix_20240301.zip";
  good.buildDate = L"2024-03-01";
  MakeZip(install + "-Backup/Backup-240310120000.zip",
          {{".fetchwell-installed", FormatInstalledRecord(good), 0644}, {"Quarrix", "old", 0755}});
  model_->Reevaluate();
  view = model_->View();
  EXPECT_NE(view.statusText.find(L"The way back restores the backup Backup-240310120000.zip (V5, build "
                                 L"2024-03-01), without a download: Restore offers it."),
            std::wstring::npos)
      << WideToUtf8(view.statusText);
  EXPECT_EQ(model_->WayBackOfInstalled().kind, WayBackKind::RestoreBackup);
  const AutoStartDecision automatic =
      DecideAutoStart(model_->Choice(), model_->Installed(), &model_->WayBackOfInstalled());
  // -auto takes it; the window asks once, naming what is wrong and the way back.
  EXPECT_EQ(automatic.action, AutoStartDecision::Action::WayBack);
  EXPECT_NE(automatic.line.find(L"The way back restores the backup"), std::wstring::npos);
  EXPECT_TRUE(view.restoreEnabled);
  JobRequest request;
  std::wstring question, doneLine;
  const JobStartCheck check = model_->CheckWayBackRestore(JobEnvironment{}, request, question, doneLine);
  EXPECT_EQ(check.outcome, JobStartCheck::Outcome::Ready);
  EXPECT_EQ(request.kind, JobKind::Restore);
  EXPECT_TRUE(
      question.starts_with(L"The installed build V5, build 2024-03-15 was revoked by the publisher: "
                           L"corrupts drawings.\r\nThe way back restores the backup "
                           L"Backup-240310120000.zip (V5, build 2024-03-01), without a download.\r\n\r\n"))
      << WideToUtf8(question);
  EXPECT_TRUE(question.ends_with(check.question));
  EXPECT_EQ(doneLine,
            L"Returned from revoked build V5, build 2024-03-15 to V5, build 2024-03-01 (from the backup)");
}

TEST_F(MainWindowModelTest, RunningJobLeavesOnlyCancelAndRestoreNeedsABackup) {
  const std::string install = Folder("app");
  fwtest::WriteFile(install + "/Quarrix", "#!/bin/sh\n", 0755);
  model_->Open(W(install), L"", L"");
  EXPECT_FALSE(model_->View().restoreEnabled);
  fwtest::WriteFile(install + "-Backup/Backup-240101120000.zip", "PK");
  EXPECT_TRUE(model_->View().restoreEnabled);

  model_->SetJobRunning(true);
  const MainWindowView view = model_->View();
  EXPECT_FALSE(view.folderEnabled);
  EXPECT_FALSE(view.productsEnabled);
  EXPECT_FALSE(view.versions.enabled);
  EXPECT_FALSE(view.builds.enabled);
  EXPECT_FALSE(view.startEnabled);
  EXPECT_FALSE(view.restoreEnabled);
  EXPECT_FALSE(view.runWhenFinishedVisible);
  EXPECT_TRUE(view.progressTextVisible);
  EXPECT_EQ(view.closeCaption, L"Cancel");

  // The check before a job: what it checks stays put, the build list still
  // takes a click, and the status line stands where the job's text will.
  model_->SetJobRunning(false);
  model_->SetChecking(true);
  const MainWindowView checking = model_->View();
  EXPECT_FALSE(checking.folderEnabled);
  EXPECT_FALSE(checking.productsEnabled);
  EXPECT_FALSE(checking.versions.enabled);
  EXPECT_TRUE(checking.builds.enabled);
  EXPECT_FALSE(checking.startEnabled);
  EXPECT_FALSE(checking.restoreEnabled);
  EXPECT_FALSE(checking.runWhenFinishedVisible);
  EXPECT_TRUE(checking.progressTextVisible);
  EXPECT_EQ(checking.closeCaption, L"Close");
  model_->SetChecking(false);
  EXPECT_TRUE(model_->View().startEnabled);

  // After a success the window closes: no restore may start meanwhile.
  model_->SetJobRunning(false);
  model_->SetClosing(true);
  EXPECT_FALSE(model_->View().restoreEnabled);
  EXPECT_EQ(model_->View().closeCaption, L"Close");
}

TEST_F(MainWindowModelTest, ListThatCannotBeReadIsLoggedOnceAndNotAskedAgain) {
  const std::string install = Folder("tov");
  fwtest::WriteFile(install + "/Tovenly", "#!/bin/sh\n", 0755);
  repo_.server.Stop();
  model_->Open(W(install), L"", L"");
  model_->TypeFolder(W(install));
  ASSERT_EQ(log_.size(), 2u);  // the stable and the beta channel, once each
  EXPECT_TRUE(log_[0].starts_with(L"Could not read the list: ")) << WideToUtf8(log_[0]);
  EXPECT_FALSE(model_->View().startEnabled);
}

// A job's start and end as both windows go through them: the checks and the
// question before it, nothing new while it runs, and after it the folder
// read afresh, the window staying open after a failure and closing after a
// success, with nothing startable meanwhile.
TEST_F(MainWindowModelTest, JobStartsAfterItsChecksAndItsEndDecidesTheWindow) {
  JobEnvironment environment;
  environment.stateFolder = W(repo_.tmp / "state");
  environment.downloadCache = W(repo_.tmp / "cache");
  const std::string install = Folder("Quarrix");
  fwtest::WriteFile(install + "/Quarrix", "#!/bin/sh\n", 0755);
  model_->Open(W(install), L"", L"");
  ASSERT_EQ(model_->State(), FolderState::Update);

  JobRequest request;
  std::optional<JobStartCheck> check = model_->CheckStart(environment, request);
  ASSERT_TRUE(check.has_value());
  ASSERT_EQ(check->outcome, JobStartCheck::Outcome::Ready);
  EXPECT_EQ(request.kind, JobKind::Update);
  EXPECT_EQ(request.application.fileName, L"Quarrix_20240315_101500.zip");
  EXPECT_TRUE(
      check->question.starts_with(L"Quarrix_20240315_101500.zip\r\n\r\nThe program will be changed to "
                                  L"this version.\r\nDo you want to continue?\r\n\r\nUpdate: V5, build "
                                  L"2024-03-15 (the installed build is not known)\r\nDownload: "))
      << WideToUtf8(check->question);
  EXPECT_TRUE(
      check->question.ends_with(L"\r\nBackup of the folder's current files: " + W(install) +
                                L"-Backup\r\nQuarrix Designer will be closed first if it is running."))
      << WideToUtf8(check->question);
  ASSERT_EQ(check->sizes.packageBytes.size(), 1u);
  EXPECT_GT(check->sizes.packageBytes[0], 0u);

  // The folder holds the chosen build already: the question says it is installed again.
  std::wstring error;
  ASSERT_TRUE(WriteInstalledRecord(
      W(install),
      MakeInstalledRecord(request.product, request.version, request.beta, request.application, {}), error));
  model_->TypeFolder(W(install));
  check = model_->CheckStart(environment, request);
  ASSERT_TRUE(check.has_value());
  EXPECT_NE(check->question.find(L"Checked before downloading:\r\n- This build is installed already; it is "
                                 L"installed again.\r\n"),
            std::wstring::npos)
      << WideToUtf8(check->question);
  EXPECT_NE(check->question.find(L"\r\nReinstall: V5, build 2024-03-15, the build installed now\r\n"),
            std::wstring::npos);

  // While the job runs nothing else starts; a failure leaves the window open and idle.
  model_->SetJobRunning(true);
  EXPECT_FALSE(model_->CheckStart(environment, request).has_value());
  JobEndReport end = model_->EndJob(nullptr, false, false);
  EXPECT_FALSE(end.closeWindow);
  EXPECT_EQ(end.icon, EndIcon::Error);
  EXPECT_EQ(end.message, L"The operation did not complete.\r\nSee the log for details.");
  MainWindowView view = model_->View();
  EXPECT_TRUE(view.startEnabled);
  EXPECT_EQ(view.closeCaption, L"Close");
  EXPECT_TRUE(model_->CheckStart(environment, request).has_value());

  // A backup to restore: the restore's own checks and question.
  fwtest::WriteFile(install + "-Backup/Backup-240101120000.zip", "PK");
  const std::vector<BackupInfo> backups = model_->Backups();
  ASSERT_EQ(backups.size(), 1u);
  JobRequest restore;
  const JobStartCheck restoreCheck = model_->CheckRestore(backups[0], environment, restore);
  EXPECT_EQ(restoreCheck.outcome, JobStartCheck::Outcome::Ready);
  EXPECT_EQ(restore.kind, JobKind::Restore);
  EXPECT_EQ(restoreCheck.sizes.backupZipBytes, 2u);
  EXPECT_TRUE(restoreCheck.question.starts_with(L"Restore " + W(install) + L" to the backup "));

  // A success closes the window: nothing may start before it has gone.
  model_->SetJobRunning(true);
  end = model_->EndJob(nullptr, true, false);
  EXPECT_TRUE(end.closeWindow);
  EXPECT_TRUE(end.message.empty());
  view = model_->View();
  EXPECT_FALSE(view.restoreEnabled);
  EXPECT_FALSE(model_->CheckStart(environment, request).has_value());
}

// After an install the folder holds the product and reads as an update.
TEST_F(MainWindowModelTest, InstallThatEndsLeavesTheFolderAnUpdate) {
  const std::string folder = repo_.tmp / "new/Quarrix";
  model_->Open(W(folder), L"", L"");
  ASSERT_EQ(model_->State(), FolderState::Install);
  EXPECT_EQ(model_->View().checkedProduct, 0);  // named after the product
  model_->SetJobRunning(true);
  fwtest::WriteFile(folder + "/Quarrix", "#!/bin/sh\n", 0755);
  const JobEndReport end = model_->EndJob(nullptr, true, false);
  EXPECT_TRUE(end.closeWindow);
  const MainWindowView view = model_->View();
  EXPECT_EQ(model_->State(), FolderState::Update);
  EXPECT_FALSE(view.productsEnabled);
  EXPECT_FALSE(view.installOptionsVisible);
  EXPECT_EQ(view.startCaption, L"Update");
}

}  // namespace
}  // namespace fw
