/*
 * Exercises the POSIX file system helpers against real files in a temporary folder: the existence
 * checks, the folder-empty test, creating nested folders, and deleting folder trees that contain
 * unreadable folders and symbolic links. A last check requires GetModulePath to give the absolute
 * path of this test program.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_system.h"
#include "common/text.h"
#include "support/temp_dir.h"

namespace fw {
namespace {

using fwtest::TempDir;
using fwtest::WriteFile;

// Converts the UTF-8 test paths into the wide strings the helpers take.
std::wstring W(const std::string& s) { return Utf8ToWide(s); }

TEST(FileSystem, ExistenceTests) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  ::mkdir((dir / "folder").c_str(), 0755);
  const struct {
    std::string path;
    // These are the expected results of PathExists, FileExists and FolderExists, in that order.
    bool path_, file, folder;
  } rows[] = {
      {dir / "file", true, true, false},
      {dir / "folder", true, false, true},
      {dir / "missing", false, false, false},
      {"", false, false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(PathExists(W(row.path)), row.path_) << row.path;
    EXPECT_EQ(FileExists(W(row.path)), row.file) << row.path;
    EXPECT_EQ(FolderExists(W(row.path)), row.folder) << row.path;
  }
}

TEST(FileSystem, IsFolderEmpty) {
  TempDir dir;
  // A missing folder counts as empty.
  EXPECT_TRUE(IsFolderEmpty(W(dir / "missing")));
  ::mkdir((dir / "empty").c_str(), 0755);
  EXPECT_TRUE(IsFolderEmpty(W(dir / "empty")));
  ::mkdir((dir / "withsub").c_str(), 0755);
  ::mkdir((dir / "withsub/sub").c_str(), 0755);
  EXPECT_FALSE(IsFolderEmpty(W(dir / "withsub")));
  // The folder is made only through this write. IsFolderEmpty returning false shows that a dot
  // file counts as content.
  WriteFile(dir / "hidden/.dotfile", "");
  EXPECT_FALSE(IsFolderEmpty(W(dir / "hidden")));
}

TEST(FileSystem, CreateFolderTree) {
  TempDir dir;
  // A trailing slash is accepted.
  EXPECT_TRUE(CreateFolderTree(W(dir / "a/b/c/")));
  EXPECT_TRUE(FolderExists(W(dir / "a/b/c")));
  // Creating a tree that already exists still succeeds.
  EXPECT_TRUE(CreateFolderTree(W(dir / "a/b/c")));
  // A relative path is refused.
  EXPECT_FALSE(CreateFolderTree(L"relative/path"));
  WriteFile(dir / "file", "x");
  // A file in the way of a path component makes creation fail.
  EXPECT_FALSE(CreateFolderTree(W(dir / "file/below")));
}

TEST(FileSystem, DeleteFolderTreeRemovesProtectedContentButNeverFollowsLinks) {
  TempDir dir;
  WriteFile(dir / "outside/keep.txt", "precious");
  // The read-only file, the folder without write permission (0500) and the one without any
  // permission (0000) must not stop the deletion.
  WriteFile(dir / "tree/readonly.txt", "r", 0444);
  WriteFile(dir / "tree/sub/deeper/file", "f", 0400);
  ::chmod((dir / "tree/sub/deeper").c_str(), 0500);
  ::chmod((dir / "tree/sub").c_str(), 0000);
  // Both links point outside the tree. The content check after deletion shows that the links are
  // removed without being followed.
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "tree/link-to-outside").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "outside/keep.txt").c_str(), (dir / "tree/link-to-file").c_str()), 0);

  EXPECT_TRUE(DeleteFolderTree(W(dir / "tree")));
  EXPECT_FALSE(PathExists(W(dir / "tree")));
  EXPECT_EQ(fwtest::ReadFile(dir / "outside/keep.txt"), "precious");
}

TEST(FileSystem, DeleteFolderTreeRefusesALinkAndAMissingFolder) {
  TempDir dir;
  WriteFile(dir / "outside/keep.txt", "precious");
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "link").c_str()), 0);
  // A link given as the top folder is refused, and its target stays intact.
  EXPECT_FALSE(DeleteFolderTree(W(dir / "link")));
  EXPECT_EQ(fwtest::ReadFile(dir / "outside/keep.txt"), "precious");
  EXPECT_FALSE(DeleteFolderTree(W(dir / "missing")));
}

TEST(FileSystem, GetModulePathIsThisTestProgram) {
  const std::wstring path = GetModulePath();
  ASSERT_FALSE(path.empty());
  // The path must be absolute and contain the test binary's name.
  EXPECT_EQ(path.front(), L'/');
  EXPECT_NE(path.find(L"common_tests"), std::wstring::npos);
}

}  // namespace
}  // namespace fw
