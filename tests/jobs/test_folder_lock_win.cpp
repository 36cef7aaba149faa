// The folder lock on Windows: one holder at a time, the holder named to the
// one refused, the lock file gone once released, one key per folder however
// it is spelled.

#include <windows.h>

#include <gtest/gtest.h>

#include "common/file_system.h"
#include "common/folder_tree.h"
#include "common/paths.h"
#include "common/text.h"
#include "jobs/folder_lock.h"
#include "support/temp_dir.h"

namespace fw {
namespace {

TEST(FolderLockWin, OneHolderAtATimeAndTheFileGoesWithIt) {
  fwtest::TempDir dir;
  const std::wstring folder = JoinPath(dir.wpath(), L"Quarrix");
  ASSERT_TRUE(CreateFolderTree(folder));
  const std::wstring key = FolderKey(folder);
  EXPECT_EQ(FolderKey(folder + L"\\"), key);
  EXPECT_EQ(key.size(), 64u);
  const std::wstring lockPath = LockPathForKey(JoinPath(dir.wpath(), L"state"), key);

  FolderLock first;
  LockHolder holder;
  std::wstring error;
  ASSERT_EQ(first.Acquire(lockPath, holder, error), FolderLock::Result::Acquired) << WideToUtf8(error);
  EXPECT_TRUE(first.IsHeld());

  // A second lock conflicts in this process as one in another would.
  FolderLock second;
  EXPECT_EQ(second.Acquire(lockPath, holder, error), FolderLock::Result::Busy);
  EXPECT_EQ(holder.processId, GetCurrentProcessId());
  EXPECT_EQ(holder.since.size(), 19u) << WideToUtf8(holder.since);
  EXPECT_FALSE(second.IsHeld());

  // Moved, it is still held; released, the file goes and the folder is free again.
  FolderLock moved(std::move(first));
  EXPECT_EQ(second.Acquire(lockPath, holder, error), FolderLock::Result::Busy);
  moved.Release();
  EXPECT_FALSE(FileExists(lockPath));
  EXPECT_EQ(second.Acquire(lockPath, holder, error), FolderLock::Result::Acquired) << WideToUtf8(error);
  second.Release();
  EXPECT_TRUE(ListFolderNames(GetParentFolder(lockPath)).empty());
}

TEST(FolderLockWin, ALockFileThatCannotBeMadeIsAFailureWithTheReason) {
  fwtest::TempDir dir;
  // A file stands where the locks folder would go.
  const std::wstring state = JoinPath(dir.wpath(), L"state");
  fwtest::WriteFile(WideToUtf8(JoinPath(state, L"locks")), "x");
  FolderLock lock;
  LockHolder holder;
  std::wstring error;
  EXPECT_EQ(lock.Acquire(LockPathForKey(state, L"k"), holder, error), FolderLock::Result::Failed);
  EXPECT_EQ(error.rfind(L"Cannot create the lock file: " + LockPathForKey(state, L"k") + L" - ", 0), 0u)
      << WideToUtf8(error);
}

}  // namespace
}  // namespace fw
