// Whole-folder operations on Windows: read-only files, links left alone,
// both separators in relative paths.

#include <windows.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "common/file_system.h"
#include "common/folder_tree.h"
#include "common/paths.h"
#include "common/temp_name.h"
#include "common/text.h"
#include "support/temp_dir.h"

namespace fw {
namespace {

using fwtest::TempDir;

// Converts a wide path to UTF-8 for fwtest.
std::string U(const std::wstring& text) { return WideToUtf8(text); }

// A folder link at link pointing to target; false where the system makes
// none (Wine reports success and makes nothing).
bool MakeFolderLink(const std::wstring& link, const std::wstring& target) {
  // The count of two in the parent is tied to the caller's layout, where root holds ro.txt and the
  // new link.
  return CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) !=
             0 &&
         ListFolderNames(GetParentFolder(link)).size() == 2;
}

TEST(FolderTreeWin, LeftoversSizesAndQueriesBelowARoot) {
  TempDir dir;
  const std::wstring root = dir.wpath();
  // The name comes from MakeTemporaryName, so RemoveTemporaryLeftovers treats these files as
  // leftovers.
  const std::wstring leftover = MakeTemporaryName();
  fwtest::WriteFile(U(JoinPath(root, L"a.txt")), "12345");
  fwtest::WriteFile(U(JoinPath(root, L"sub\\b.txt")), "123", 0444);  // read-only
  fwtest::WriteFile(U(JoinPath(root, leftover)), "x");
  fwtest::WriteFile(U(JoinPath(root, L"sub\\" + leftover)), "x", 0444);

  const TreeSize size = MeasureTree(root);
  // 8 bytes = 5 from a.txt + 3 from b.txt. The two one-byte leftovers are not counted.
  EXPECT_EQ(size.bytes, 8u);
  EXPECT_EQ(size.files, 2u);

  std::uint64_t bytes = 0;
  // Forward slashes work as separators, and the size goes out through bytes.
  EXPECT_EQ(QueryEntryBelow(root, L"sub/b.txt", &bytes), EntryKind::File);
  EXPECT_EQ(bytes, 3u);
  EXPECT_EQ(QueryEntryBelow(root, L"sub\\b.txt"), EntryKind::File);
  EXPECT_EQ(QueryEntryBelow(root, L"sub"), EntryKind::Folder);
  // A path that runs through a file is Other, while one whose parent is missing is Missing.
  EXPECT_EQ(QueryEntryBelow(root, L"a.txt/x"), EntryKind::Other);
  EXPECT_EQ(QueryEntryBelow(root, L"nothing/x"), EntryKind::Missing);

  // FolderOnly removes only the leftover at the root. WholeTree then finds the read-only one in
  // sub, so each call removes exactly one.
  EXPECT_EQ(RemoveTemporaryLeftovers(root, LeftoverScope::FolderOnly), 1);
  EXPECT_EQ(RemoveTemporaryLeftovers(root, LeftoverScope::WholeTree), 1);

  // A read-only file is removed like any other; a missing one is no error.
  EXPECT_TRUE(RemoveFileBelow(root, L"sub/b.txt"));
  EXPECT_EQ(QueryEntryBelow(root, L"sub/b.txt"), EntryKind::Missing);
  EXPECT_TRUE(RemoveFileBelow(root, L"sub/b.txt"));
  EXPECT_TRUE(RemoveFileBelow(root, L"gone/b.txt"));
  // A file is not removed as an empty folder.
  EXPECT_FALSE(RemoveEmptyFolderBelow(root, L"a.txt"));
  // After b.txt and the leftover are removed, sub is empty.
  EXPECT_TRUE(RemoveEmptyFolderBelow(root, L"sub"));
  EXPECT_EQ(ListFolderNames(root), std::vector<std::wstring>{L"a.txt"});
}

TEST(FolderTreeWin, LinksBelowTheFolderAreNeverEntered) {
  TempDir dir;
  const std::wstring outside = JoinPath(dir.wpath(), L"outside");
  const std::wstring root = JoinPath(dir.wpath(), L"root");
  fwtest::WriteFile(U(JoinPath(outside, L"keep.txt")), "keep");
  fwtest::WriteFile(U(JoinPath(root, L"ro.txt")), "ro", 0444);
  // Linking can fail without privileges or under Wine, and then the test is skipped.
  if (!MakeFolderLink(JoinPath(root, L"link"), outside))
    GTEST_SKIP() << "this system makes no folder links (Wine)";

  // The link and any path through it are Other, never File or Folder.
  EXPECT_EQ(QueryEntryBelow(root, L"link"), EntryKind::Other);
  EXPECT_EQ(QueryEntryBelow(root, L"link/keep.txt"), EntryKind::Other);
  EXPECT_FALSE(RemoveEmptyFolderBelow(root, L"link"));
  // Only ro.txt is counted; keep.txt, which is reached through the link, is not.
  EXPECT_EQ(MeasureTree(root).files, 1u);
  // EmptyFolder clears the read-only file and the link, keeps root itself, and leaves the link
  // target untouched.
  EXPECT_TRUE(EmptyFolder(root));
  EXPECT_TRUE(FolderExists(root));
  EXPECT_EQ(fwtest::ReadFile(U(JoinPath(outside, L"keep.txt"))), "keep");
}

TEST(FolderTreeWin, PathsOfOneFolderAgreeAndExistingPartsAreFound) {
  TempDir dir;
  const std::wstring folder = JoinPath(dir.wpath(), L"Data");
  ASSERT_TRUE(CreateFolderTree(folder));
  // A trailing backslash gives the same real path. For a missing tail, the real path of the
  // existing part is used with the tail appended.
  const std::wstring real = RealPathOf(folder);
  EXPECT_EQ(RealPathOf(folder + L"\\"), real);
  EXPECT_EQ(RealPathOf(JoinPath(folder, L"missing\\deeper")), JoinPath(real, L"missing\\deeper"));
  // NearestExistingPath gives the path as written, not its real form.
  EXPECT_EQ(NearestExistingPath(JoinPath(folder, L"missing\\deeper")), folder);

  std::uint64_t first = 0, second = 0, bytes = 0;
  EXPECT_TRUE(GetFileSystemId(folder, first));
  // A missing path is resolved through its nearest existing folder, so both give the same volume
  // id.
  EXPECT_TRUE(GetFileSystemId(JoinPath(folder, L"missing"), second));
  EXPECT_EQ(first, second);
  // Free space can also be queried for a missing path.
  EXPECT_TRUE(GetFreeSpace(JoinPath(folder, L"missing"), bytes));
  EXPECT_GT(bytes, 0u);

  std::uint32_t code = 0;
  EXPECT_TRUE(CanCreateFileIn(folder, code));
  // The trial file is not left behind.
  EXPECT_TRUE(IsFolderEmpty(folder));
  EXPECT_FALSE(CanCreateFileIn(JoinPath(folder, L"missing"), code));
  // A missing folder fails with ERROR_PATH_NOT_FOUND in code.
  EXPECT_EQ(code, static_cast<std::uint32_t>(ERROR_PATH_NOT_FOUND));
}

}  // namespace
}  // namespace fw
