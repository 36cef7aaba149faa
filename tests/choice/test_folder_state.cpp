// The target folder decides between update, install and refusal.
#include <gtest/gtest.h>

#include <filesystem>

#include "choice/folder_state.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "support/temp_dir.h"

namespace {

using fw::FolderState;

// Order matters: foundProducts holds indices into this list, so 0 is Quarrix and 1 is Tovenly.
const std::vector<std::wstring> kExeNames = {L"Quarrix", L"Tovenly"};

// Each folder under tmp is laid out for one row. An executable file of either name means Update, a
// missing or empty folder means Install, and anything else is refused, including a folder that
// only bears the executable's name.
TEST(EvaluateFolder, StateTable) {
  fwtest::TempDir tmp;
  std::filesystem::create_directories(tmp / "empty");
  fwtest::WriteFile(tmp / "other/readme.txt", "x");
  fwtest::WriteFile(tmp / "quarrix/Quarrix", "bin", 0755);
  fwtest::WriteFile(tmp / "tovenly/Tovenly", "bin", 0755);
  fwtest::WriteFile(tmp / "both/Quarrix", "bin", 0755);
  fwtest::WriteFile(tmp / "both/Tovenly", "bin", 0755);
  fwtest::WriteFile(tmp / "afile", "x");
  std::filesystem::create_directories(tmp / "fake/Quarrix");  // a folder named like the executable

  const std::wstring base = tmp.wpath();
  const std::wstring home = fw::GetHomeFolder();
  struct Case {
    std::wstring folder;
    std::wstring suggestionBase;
    FolderState state;
    std::wstring status;
    std::vector<int> found;
  };
  const std::wstring refuse =
      L"Install is only allowed into a new or empty folder. Enter a new folder name, or use [Browse...].";
  // The first two rows differ only in suggestionBase: with nothing typed, a base makes the status
  // name where a folder will be suggested. A relative path is Invalid, and its hint joins home
  // with a product name.
  const Case cases[] = {
      {L"", L"", FolderState::None, L"Select a target folder.", {}},
      {L"",
       home,
       FolderState::None,
       L"Select a program to install; a new folder will be suggested under " + home + L".",
       {}},
      {L"Apps/Quarrix",
       L"",
       FolderState::Invalid,
       L"Enter a full path (e.g. " + fw::JoinPath(home, L"Quarrix") + L").",
       {}},
      {base + L"/quarrix", L"", FolderState::Update, L"Quarrix found \u2192 Update", {0}},
      {base + L"/tovenly", L"", FolderState::Update, L"Tovenly found \u2192 Update", {1}},
      {base + L"/both",
       L"",
       FolderState::Update,
       L"Both programs found. Select the program to update.",
       {0, 1}},
      {base + L"/new/deeper", L"", FolderState::Install, L"A new folder will be created \u2192 Install", {}},
      {base + L"/afile/sub", L"", FolderState::Invalid, L"Invalid path.", {}},
      {base + L"/empty", L"", FolderState::Install, L"Empty folder \u2192 Install", {}},
      {base + L"/other", L"", FolderState::Invalid, refuse, {}},
      {base + L"/afile", L"", FolderState::Invalid, refuse, {}},
      {base + L"/fake", L"", FolderState::Invalid, refuse, {}},
  };
  for (const Case& c : cases) {
    // Labels a failing row with its folder, converted to UTF-8 for the trace.
    SCOPED_TRACE(fw::WideToUtf8(c.folder));
    const fw::FolderEvaluation result = fw::EvaluateFolder(c.folder, c.suggestionBase, kExeNames);
    EXPECT_EQ(result.state, c.state);
    EXPECT_EQ(fw::WideToUtf8(result.statusText), fw::WideToUtf8(c.status));
    EXPECT_EQ(result.foundProducts, c.found);
  }
}

// A taken name counts whether it is a folder or a file. With Quarrix and Quarrix_2 both present,
// numbering starts at _2 and lands on Quarrix_3, while Tovenly stays free.
TEST(SuggestFolder, FirstFreeNumberedVariant) {
  fwtest::TempDir tmp;
  const std::wstring base = tmp.wpath();
  EXPECT_EQ(fw::SuggestFolderFor(base, L"Quarrix"), fw::JoinPath(base, L"Quarrix"));
  std::filesystem::create_directories(tmp / "Quarrix");
  fwtest::WriteFile(tmp / "Quarrix_2", "a file counts too");
  EXPECT_EQ(fw::SuggestFolderFor(base, L"Quarrix"), fw::JoinPath(base, L"Quarrix_3"));
  EXPECT_EQ(fw::SuggestFolderFor(base, L"Tovenly"), fw::JoinPath(base, L"Tovenly"));
}

// Climbs from the typed path to its first existing ancestor. An existing path gives itself, and a
// relative or empty path gives an empty string.
TEST(NearestExistingFolder, WalksUpTheTypedPath) {
  fwtest::TempDir tmp;
  EXPECT_EQ(fw::NearestExistingFolder(tmp.wpath() + L"/a/b"), tmp.wpath());
  EXPECT_EQ(fw::NearestExistingFolder(tmp.wpath()), tmp.wpath());
  EXPECT_EQ(fw::NearestExistingFolder(L"relative/path"), L"");
  EXPECT_EQ(fw::NearestExistingFolder(L""), L"");
}

}  // namespace
