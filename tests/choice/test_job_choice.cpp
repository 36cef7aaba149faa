// The checks before a job may start and the request built from a choice,
// shared by the window and the command-line tool.
#include <gtest/gtest.h>

#include "choice/job_choice.h"
#include "common/paths.h"
#include "common/text.h"
#include "repo/product_table.h"
#include "support/temp_dir.h"

namespace {

using fw::FolderState;

// A server package under a fixed version folder; its name stays empty unless given, as for
// application builds.
fw::BuildInfo Package(const std::wstring& fileName, const std::wstring& name = L"") {
  fw::BuildInfo package;
  package.fileName = fileName;
  package.path = L"Quarrix/app/V12/main/" + fileName;
  package.name = name;
  return package;
}

class JobChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Puts the executable, with the platform suffix, in installed, so an update of that folder
    // passes the executable check.
    fwtest::WriteFile(tmp / ("installed/" + fw::WideToUtf8(std::wstring(L"Quarrix") + fw::kExecutableSuffix)),
                      "bin", 0755);
    products = fw::BuildProductTable();
    // V12 is built with false and V13_ with true; the announced-version case expects the second
    // one to be refused as not available yet.
    products[0].versions.push_back(fw::MakeVersionInfo(products[0], L"V12", 12, false));
    products[0].versions.push_back(fw::MakeVersionInfo(products[0], L"V13_", 13, true));
    lists.hasBuilds = true;
    // Index 0 is the newer build and index 1 the older one, which RequestCarriesTheChoice picks
    // with buildIndex 1.
    lists.builds = {Package(L"Quarrix_20261201.zip"), Package(L"Quarrix_20261120.zip")};
    lists.hasExt = true;
    lists.ext = Package(L"Quarrix_ext_20261201.zip");
    lists.configs = {Package(L"Lathe_20261201.zip", L"Lathe"), Package(L"Mill_20261201.zip", L"Mill")};
  }

  // A complete update of the installed folder; each case spoils one part.
  fw::JobChoice UpdateChoice() const {
    // configIndex keeps its default, which the install-without-a-config case relies on to be
    // refused.
    fw::JobChoice choice;
    choice.folderState = FolderState::Update;
    choice.targetFolder = fw::Utf8ToWide(tmp / "installed");
    choice.product = &products[0];
    choice.version = &products[0].versions[0];
    choice.lists = &lists;
    choice.buildIndex = 0;
    return choice;
  }

  fwtest::TempDir tmp;
  std::vector<fw::ProductInfo> products;
  fw::PackageLists lists;
  // Default lists with nothing published, for the no-builds case.
  fw::PackageLists empty;
};

TEST_F(JobChoiceTest, FirstFailingCheckGivesTheReason) {
  struct Case {
    const char* what;
    std::function<void(fw::JobChoice&)> spoil;
    std::wstring reason;
  };
  // Each row spoils one field of an otherwise complete choice, so the expected reason is the one
  // from the single check it breaks; the complete row expects an empty reason.
  const Case cases[] = {
      {"complete", [](fw::JobChoice&) {}, L""},
      {"invalid folder",
       [](fw::JobChoice& c) {
         c.folderState = FolderState::Invalid;
         c.statusText = L"Invalid path.";
       },
       L"Invalid path."},
      {"no product", [](fw::JobChoice& c) { c.product = nullptr; }, L"Select a program."},
      {"executable gone", [this](fw::JobChoice& c) { c.targetFolder = fw::Utf8ToWide(tmp / "elsewhere"); },
       std::wstring(L"Target folder does not contain Quarrix") + fw::kExecutableSuffix + L"."},
      {"no version", [](fw::JobChoice& c) { c.version = nullptr; }, L"Select a version."},
      {"announced version", [this](fw::JobChoice& c) { c.version = &products[0].versions[1]; },
       L"The selected version is not available yet."},
      {"lists not read", [](fw::JobChoice& c) { c.lists = nullptr; },
       L"Could not read the list from the server."},
      {"no builds", [this](fw::JobChoice& c) { c.lists = &empty; },
       L"No application build is published on the server."},
      {"build out of range", [](fw::JobChoice& c) { c.buildIndex = 2; }, L"Select an application build."},
      {"install without a config", [](fw::JobChoice& c) { c.folderState = FolderState::Install; },
       L"Select a machine config."},
  };
  for (const Case& testCase : cases) {
    fw::JobChoice choice = UpdateChoice();
    testCase.spoil(choice);
    // Starting from a non-empty value proves that CanStartJob overwrites the reason, and clears it
    // when the job may start.
    std::wstring reason = L"stale";
    // The call must return true exactly when no reason is expected.
    EXPECT_EQ(fw::CanStartJob(choice, reason), testCase.reason.empty()) << testCase.what;
    EXPECT_EQ(reason, testCase.reason) << testCase.what;
  }
}

TEST_F(JobChoiceTest, RequestCarriesTheChoice) {
  fw::JobChoice update = UpdateChoice();
  update.buildIndex = 1;
  update.configIndex = 1;  // an update never takes a machine configuration
  update.runWhenFinished = false;
  const fw::JobRequest updateRequest = fw::MakeJobRequest(update);
  EXPECT_EQ(updateRequest.kind, fw::JobKind::Update);
  EXPECT_EQ(updateRequest.application.fileName, L"Quarrix_20261120.zip");
  EXPECT_TRUE(updateRequest.hasExt);
  EXPECT_FALSE(updateRequest.hasResources);
  EXPECT_FALSE(updateRequest.hasMachineConfig);
  EXPECT_FALSE(updateRequest.runWhenFinished);
  EXPECT_EQ(updateRequest.version.label, L"V12");

  fw::JobChoice install = UpdateChoice();
  install.folderState = FolderState::Install;
  install.configIndex = 1;
  install.beta = true;
  // buildIndex stays 0 and configIndex is 1, so the install takes the newest build and the Mill
  // config, and beta is carried through.
  const fw::JobRequest installRequest = fw::MakeJobRequest(install);
  EXPECT_EQ(installRequest.kind, fw::JobKind::Install);
  EXPECT_TRUE(installRequest.beta);
  ASSERT_TRUE(installRequest.hasMachineConfig);
  EXPECT_EQ(installRequest.machineConfig.fileName, L"Mill_20261201.zip");
}

// A config with a date label shows only the date part in brackets before its name; without a
// label, the file name is shown as it is.
TEST(ConfigItemText, DateAndName) {
  fw::BuildInfo dated = Package(L"MachineA_20240315_101500.zip", L"MachineA");
  dated.dateLabel = L"2024-03-15 10:15:00";
  EXPECT_EQ(fw::ConfigItemText(dated), L"[2024-03-15] MachineA");
  EXPECT_EQ(fw::ConfigItemText(Package(L"Standard.zip")), L"Standard.zip");
}

}  // namespace
