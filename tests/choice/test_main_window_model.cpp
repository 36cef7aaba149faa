// The window model against a real loopback repository: what the folder
// means, which lists and controls follow, and what a job would be made of.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "choice/main_window_model.h"
#include "common/text.h"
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

}  // namespace
}  // namespace fw
