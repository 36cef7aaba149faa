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

}  // namespace
}  // namespace fw
