/*
 * Exercises the Windows file system helpers on real files. It covers the existence checks and
 * sizes, the folder-empty test with hidden files, and creating trees with mixed separators. It
 * also covers deleting trees that contain read-only files or a file another handle keeps open.
 * Paths longer than MAX_PATH are tested, along with UTF-16 environment values and the module and
 * home folders.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "common/file_system.h"
#include "common/file_write.h"
#include "common/handles_win.h"
#include "common/paths.h"
#include "common/text.h"
#include "support/temp_dir.h"

namespace fw {
namespace {

using fwtest::TempDir;

// Passes the mode on to fwtest::WriteFile. The tests use 0444 to make a read-only file and 0644 as
// the default.
void Write(const std::wstring& path, const std::string& content, unsigned mode = 0644) {
  fwtest::WriteFile(WideToUtf8(path), content, mode);
}

TEST(FileSystemWin, ExistenceTestsAndSize) {
  TempDir dir;
  const std::wstring file = JoinPath(dir.wpath(), L"file.txt");
  const std::wstring folder = JoinPath(dir.wpath(), L"folder");
  Write(file, "12345");
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const struct {
    std::wstring path;
    bool any, file, folder;
  } rows[] = {
      {file, true, true, false},           {folder, true, false, true},
      {folder + L"\\", true, false, true}, {JoinPath(dir.wpath(), L"missing"), false, false, false},
      {L"", false, false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(PathExists(row.path), row.any) << WideToUtf8(row.path);
    EXPECT_EQ(FileExists(row.path), row.file) << WideToUtf8(row.path);
    EXPECT_EQ(FolderExists(row.path), row.folder) << WideToUtf8(row.path);
  }
  EXPECT_EQ(GetFileSize(file), 5u);
  // A folder has no file size and reports 0.
  EXPECT_EQ(GetFileSize(folder), 0u);
}

TEST(FileSystemWin, IsFolderEmpty) {
  TempDir dir;
  const std::wstring root = dir.wpath();
  EXPECT_TRUE(IsFolderEmpty(JoinPath(root, L"missing")));
  ASSERT_TRUE(CreateFolderTree(JoinPath(root, L"empty")));
  EXPECT_TRUE(IsFolderEmpty(JoinPath(root, L"empty")));
  ASSERT_TRUE(CreateFolderTree(JoinPath(root, L"withsub\\sub")));
  EXPECT_FALSE(IsFolderEmpty(JoinPath(root, L"withsub")));
  const std::wstring hidden = JoinPath(root, L"hidden\\file");
  Write(hidden, "");
  // The file keeps only the hidden attribute; IsFolderEmpty must still count it.
  SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_FALSE(IsFolderEmpty(JoinPath(root, L"hidden")));
}

TEST(FileSystemWin, CreateFolderTree) {
  TempDir dir;
  // Both separators and a trailing separator are accepted.
  const std::wstring deep = JoinPath(dir.wpath(), L"a\\b/c\\");
  EXPECT_TRUE(CreateFolderTree(deep));
  EXPECT_TRUE(FolderExists(JoinPath(dir.wpath(), L"a\\b\\c")));
  EXPECT_TRUE(CreateFolderTree(deep));  // existing
  EXPECT_FALSE(CreateFolderTree(L"relative\\path"));
  // An empty path is refused.
  EXPECT_FALSE(CreateFolderTree(L""));
  Write(JoinPath(dir.wpath(), L"file"), "x");
  EXPECT_FALSE(CreateFolderTree(JoinPath(dir.wpath(), L"file\\below")));
}

TEST(FileSystemWin, DeleteFolderTreeRemovesReadOnlyFilesAndDeepTrees) {
  TempDir dir;
  const std::wstring tree = JoinPath(dir.wpath(), L"tree");
  Write(JoinPath(tree, L"readonly.txt"), "r", 0444);
  Write(JoinPath(tree, L"sub\\deeper\\file.bin"), "f", 0444);
  Write(JoinPath(tree, L"sub\\other.txt"), "o");
  EXPECT_TRUE(DeleteFolderTree(tree));
  EXPECT_FALSE(PathExists(tree));
  // A tree that is already gone makes DeleteFolderTree return false.
  EXPECT_FALSE(DeleteFolderTree(tree));  // missing
  Write(JoinPath(dir.wpath(), L"plain"), "p");
  // A plain file is not deleted as a folder and stays in place.
  EXPECT_FALSE(DeleteFolderTree(JoinPath(dir.wpath(), L"plain")));  // a file is no folder
  EXPECT_TRUE(FileExists(JoinPath(dir.wpath(), L"plain")));
}

TEST(FileSystemWin, DeleteFolderTreeKeepsTheTopFolderWhileAFileInsideIsOpen) {
  TempDir dir;
  const std::wstring tree = JoinPath(dir.wpath(), L"tree");
  const std::wstring locked = JoinPath(tree, L"locked.txt");
  Write(locked, "in use");
  Write(JoinPath(tree, L"free.txt"), "free");
  Write(JoinPath(tree, L"sub\\free.txt"), "free");
  {
    // Opened without FILE_SHARE_DELETE: nobody may delete it meanwhile.
    const UniqueHandle open(CreateFileW(locked.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    // The handle shares no delete access, so the file cannot be removed while it is open.
    ASSERT_TRUE(open.IsValid());
    // Deletion goes on past the locked file. Everything else, including the subfolder, is removed,
    // but the call reports failure and the top folder stays.
    EXPECT_FALSE(DeleteFolderTree(tree));
    EXPECT_TRUE(FileExists(locked));
    EXPECT_FALSE(PathExists(JoinPath(tree, L"free.txt")));
    EXPECT_FALSE(PathExists(JoinPath(tree, L"sub")));
  }
  // The handle closed at the end of the block above, so the whole tree can now be removed.
  EXPECT_TRUE(DeleteFolderTree(tree));
}

// Beyond MAX_PATH the calls take the long form: a folder tree, a file in it,
// its size, the listing and the removal all work at 300 characters and more.
TEST(FileSystemWin, FoldersDeeperThanMaxPath) {
  TempDir dir;
  std::wstring deep = dir.wpath();
  while (deep.size() < 320) deep = JoinPath(deep, L"Verzeichnis mit \u00fcberl\u00e4nge");
  ASSERT_TRUE(CreateFolderTree(deep));
  EXPECT_TRUE(FolderExists(deep));
  const std::wstring file = JoinPath(deep, L"\u8a2d\u8a08.txt");
  std::uint32_t code = 0;
  // On failure, code receives the system error code, which is shown in the message.
  ASSERT_TRUE(WriteFileReplacing(file, "content", 0644, code)) << code;
  EXPECT_EQ(GetFileSize(file), 7u);
  std::string bytes;
  EXPECT_TRUE(ReadFileBytes(file, bytes));
  EXPECT_EQ(bytes, "content");
  EXPECT_FALSE(IsFolderEmpty(deep));
  // Deleting from the first long component removes the whole chain.
  EXPECT_TRUE(DeleteFolderTree(JoinPath(dir.wpath(), L"Verzeichnis mit \u00fcberl\u00e4nge")));
  EXPECT_FALSE(PathExists(deep));
}

TEST(FileSystemWin, EnvironmentTextIsReadAsUtf16) {
  // The value is set through the wide API with non-ASCII characters. GetEnvironmentText takes a
  // narrow name and must return the same UTF-16 text.
  ASSERT_TRUE(
      SetEnvironmentVariableW(L"FETCHWELL_TEST_VALUE", L"C:\\\u8a2d\u8a08 \u00dcn\u00efc\u00f8d\u00e9"));
  EXPECT_EQ(GetEnvironmentText("FETCHWELL_TEST_VALUE"), L"C:\\\u8a2d\u8a08 \u00dcn\u00efc\u00f8d\u00e9");
  // A null value removes the variable, and reading it then gives an empty string.
  SetEnvironmentVariableW(L"FETCHWELL_TEST_VALUE", nullptr);
  EXPECT_EQ(GetEnvironmentText("FETCHWELL_TEST_VALUE"), L"");
}

TEST(FileSystemWin, ModuleAndHomeFolders) {
  const std::wstring module = GetModulePath();
  ASSERT_GT(module.size(), 3u);
  // This is a drive path such as X:\...
  EXPECT_EQ(module[1], L':') << WideToUtf8(module);
  // Windows names ignore case, so the comparison does too.
  EXPECT_TRUE(EqualsIgnoringCase(GetFileNamePart(module), L"common_tests.exe")) << WideToUtf8(module);
  EXPECT_TRUE(FolderExists(GetHomeFolder())) << WideToUtf8(GetHomeFolder());
}

}  // namespace
}  // namespace fw
