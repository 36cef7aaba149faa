#include <windows.h>

#include <gtest/gtest.h>

#include "common/file_system.h"
#include "common/paths.h"
#include "common/work_root.h"

namespace fw {
namespace {

TEST(TempFolderWin, WorkRootIsFetchwellV2InTheUsersTemporaryFolder) {
  wchar_t temp[MAX_PATH + 1] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
  const std::wstring root = GetWorkRoot();
  EXPECT_EQ(root, JoinPath(temp, L"FetchwellV2"));
  EXPECT_TRUE(FolderExists(root));
}

// A temporary folder deeper than MAX_PATH still holds the work root (a
// fixed buffer once put it in the current folder).
TEST(TempFolderWin, WorkRootBelowATemporaryFolderLongerThanMaxPath) {
  wchar_t temp[MAX_PATH + 1] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
  std::wstring deep = NormalizePath(temp);
  while (deep.size() < 300) deep = JoinPath(deep, L"t\u00e9mp folder");
  ASSERT_TRUE(CreateFolderTree(deep));
  const std::wstring before = GetEnvironmentText("TMP");
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", deep.c_str()));
  const std::wstring root = GetWorkRoot();
  SetEnvironmentVariableW(L"TMP", before.empty() ? nullptr : before.c_str());
  EXPECT_EQ(root, JoinPath(deep, L"FetchwellV2"));
  EXPECT_TRUE(FolderExists(root));
  DeleteFolderTree(JoinPath(NormalizePath(temp), L"t\u00e9mp folder"));
}

// Journals, the download cache and the log stay with the user on this
// machine: the local application data, never the temporary folder.
TEST(TempFolderWin, StateRootIsInTheLocalApplicationData) {
  const std::wstring state = GetStateRoot();
  EXPECT_EQ(GetFileNamePart(state), L"Fetchwell");
  EXPECT_EQ(GetParentFolder(state), GetXdgBaseFolder("XDG_STATE_HOME", L""));
  EXPECT_TRUE(FolderExists(state));
  EXPECT_NE(state.find(L"AppData\\Local"), std::wstring::npos) << state.size();
}

}  // namespace
}  // namespace fw
