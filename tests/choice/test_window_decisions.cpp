// What every window front does around a job: the automatic start, the line
// under the folder, the product an empty folder suggests, and how an ended
// job is reported (box, closing, exit status).
#include <gtest/gtest.h>

#include "choice/window_decisions.h"
#include "repo/product_table.h"

namespace {

using fw::EndIcon;
using fw::FolderState;
using fw::WindowExit;

// Each row maps the facts of an ended job to the box text, the icon, whether the window closes,
// and the exit status.
TEST(WindowDecisions, JobEndTable) {
  struct Row {
    const char* what;
    fw::JobEndFacts facts;
    std::wstring message;
    EndIcon icon;
    bool closeWindow;
    WindowExit exit;
  };
  // Every failure message begins with this text; a failed install download adds a resume hint.
  const std::wstring failed = L"The operation did not complete.\r\nSee the log for details.";
  // Cancelling outranks a download failure in the same run. A needed restart replaces the warning
  // count with its own text and still closes the window with the Information icon. With autoRun
  // the message is always empty and the window closes, while the icon and exit still follow the
  // outcome.
  const Row rows[] = {
      {"done", {.success = true}, L"", EndIcon::Information, true, WindowExit::Done},
      {"done with warnings",
       {.success = true, .warningCount = 2},
       L"Completed with 2 warning(s).\r\nSee the log for details.",
       EndIcon::Warning,
       false,
       WindowExit::WithWarnings},
      {"cancelled",
       {.cancelled = true, .downloadFailed = true},
       L"Cancelled as you asked.\r\nSee the log for what was done and undone.",
       EndIcon::Information,
       false,
       WindowExit::Cancelled},
      {"failed", {}, failed, EndIcon::Error, false, WindowExit::Failed},
      {"failed download of an install",
       {.downloadFailed = true, .isUpdate = false},
       failed + L"\r\n\r\nThe bytes already downloaded are kept: press Install again to resume the download.",
       EndIcon::Error,
       false,
       WindowExit::Failed},
      {"restart needed",
       {.success = true, .restartRequired = true, .warningCount = 1},
       L"Completed.\r\n\r\nA restart is required to finish installing the VC++ runtime.",
       EndIcon::Information,
       true,
       WindowExit::Done},
      // Nobody reads a box after -auto: the window goes, the status tells.
      {"auto, warnings",
       {.success = true, .warningCount = 1, .autoRun = true},
       L"",
       EndIcon::Warning,
       true,
       WindowExit::WithWarnings},
      {"auto, failed",
       {.downloadFailed = true, .autoRun = true},
       L"",
       EndIcon::Error,
       true,
       WindowExit::Failed},
      {"auto, cancelled",
       {.cancelled = true, .autoRun = true},
       L"",
       EndIcon::Information,
       true,
       WindowExit::Cancelled},
  };
  // SCOPED_TRACE tags each failure with its row's name.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fw::JobEndReport report = fw::DecideJobEnd(row.facts);
    EXPECT_EQ(report.message, row.message);
    EXPECT_EQ(report.icon, row.icon);
    EXPECT_EQ(report.closeWindow, row.closeWindow);
    EXPECT_EQ(report.exitStatus, row.exit);
  }
}

// The product is suggested from the folder name, ignoring letter case. "Quarrix Designer" matches
// product 0, while "Tovenly 2", an unrelated name and the empty path give -1.
TEST(WindowDecisions, ProductSuggestedByTheFolderName) {
  const std::vector<fw::ProductInfo> products = fw::BuildProductTable();
  // The indices below assume exactly two products.
  ASSERT_EQ(products.size(), 2u);
  EXPECT_EQ(fw::SuggestProductForFolder(L"/home/u/Tovenly", products), 1);
  EXPECT_EQ(fw::SuggestProductForFolder(L"/home/u/tovenly", products), 1);
  EXPECT_EQ(fw::SuggestProductForFolder(L"/opt/Quarrix Designer", products), 0);
  EXPECT_EQ(fw::SuggestProductForFolder(L"/opt/quarrix", products), 0);
  EXPECT_EQ(fw::SuggestProductForFolder(L"/opt/New place", products), -1);
  EXPECT_EQ(fw::SuggestProductForFolder(L"/opt/Tovenly 2", products), -1);
  EXPECT_EQ(fw::SuggestProductForFolder(L"", products), -1);
  // The result is an index into the list passed in; with a single product, even an unrelated
  // folder gets index 0.
  EXPECT_EQ(fw::SuggestProductForFolder(L"/opt/anything", {products[1]}), 0);
}

TEST(WindowDecisions, FolderLineSaysWhyTheJobCannotStartYet) {
  std::vector<fw::ProductInfo> products = fw::BuildProductTable();
  // One V12 version, one build and two configs set up the case where a config must be picked by
  // hand.
  products[0].versions.push_back(fw::MakeVersionInfo(products[0], L"V12", 12, false));
  fw::PackageLists lists;
  lists.hasBuilds = true;
  lists.builds.resize(1);
  lists.configs.resize(2);

  fw::JobChoice choice;
  choice.folderState = FolderState::Install;
  choice.statusText = L"The folder is empty: the program will be installed there.";
  choice.targetFolder = L"/opt/new";
  // With no product chosen, the line is the folder's text plus the first missing choice.
  EXPECT_EQ(fw::FolderStatusLine(choice),
            choice.statusText + L"\nInstall is not possible yet: Select a program.");
  std::wstring reason;
  // The automatic start reports the same missing choice, and AutoStartRefusedLine adds its own
  // prefix.
  EXPECT_FALSE(fw::CanStartAutomatically(choice, reason));
  EXPECT_EQ(fw::AutoStartRefusedLine(reason), L"Auto start not possible: Select a program.");

  choice.product = &products[0];
  choice.version = &products[0].versions[0];
  choice.lists = &lists;
  choice.buildIndex = 0;
  EXPECT_EQ(fw::FolderStatusLine(choice),
            choice.statusText + L"\nInstall is not possible yet: Select a machine config.");
  // Picking config 1 satisfies the last need, so the status line is the folder's text alone.
  choice.configIndex = 1;
  EXPECT_EQ(fw::FolderStatusLine(choice), choice.statusText);
  EXPECT_TRUE(fw::CanStartAutomatically(choice, reason));

  // None and Invalid: the folder's own text is the reason, and never empty for -auto.
  choice.folderState = FolderState::Invalid;
  choice.statusText = L"The folder holds other files.";
  EXPECT_EQ(fw::FolderStatusLine(choice), L"The folder holds other files.");
  choice.statusText.clear();
  // Even with an empty folder text, an Invalid folder gives the automatic start a non-empty
  // reason.
  EXPECT_FALSE(fw::CanStartAutomatically(choice, reason));
  EXPECT_FALSE(reason.empty());
}

}  // namespace
