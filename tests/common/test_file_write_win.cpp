/*
 * Checks the Windows write helpers. WriteFileReplacing must replace a file whole, leave no
 * temporary file behind, and report system codes while keeping the old target on failure.
 * ReadFileBytes must give the exact bytes. The tests also cover copying and renaming over an
 * existing target and removing files, where a missing file counts as success. EntryCount lists the
 * folder after each step to prove that nothing extra remains.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "common/file_system.h"
#include "common/file_write.h"
#include "common/paths.h"
#include "common/text.h"
#include "support/temp_dir.h"

namespace fw {
namespace {

using fwtest::TempDir;

std::string Read(const std::wstring& path) { return fwtest::ReadFile(WideToUtf8(path)); }

// Only the named files: no temporary file may stay behind.
std::size_t EntryCount(const std::wstring& folder) {
  std::size_t count = 0;
  WIN32_FIND_DATAW entry{};
  // The pattern * lists every entry. A missing or unreadable folder gives 0.
  HANDLE listing = FindFirstFileW(JoinPath(folder, L"*").c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) return 0;
  do {
    // Only the . and .. entries are skipped.
    if (wcscmp(entry.cFileName, L".") != 0 && wcscmp(entry.cFileName, L"..") != 0) ++count;
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
  return count;
}

TEST(FileWriteWin, WriteReplacesWholeAndLeavesNothingBehind) {
  TempDir dir;
  const std::wstring target = JoinPath(dir.wpath(), L"Fetchwell.exe");
  std::uint32_t code = 0;
  // The first write creates the file. The second replaces it with 3 << 20 = 3145728 bytes.
  ASSERT_TRUE(WriteFileReplacing(target, "first", 0755, code));
  ASSERT_TRUE(WriteFileReplacing(target, std::string(3 << 20, 'x'), 0755, code));
  EXPECT_EQ(Read(target), std::string(3 << 20, 'x'));
  // One entry means only the target remains, with no temporary file.
  EXPECT_EQ(EntryCount(dir.wpath()), 1u);
}

TEST(FileWriteWin, FailuresKeepTheTargetAndGiveTheSystemCode) {
  TempDir dir;
  std::uint32_t code = 0;
  // A missing parent folder is not created; the write fails with ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(WriteFileReplacing(JoinPath(dir.wpath(), L"missing\\file"), "x", 0644, code));
  EXPECT_EQ(code, static_cast<std::uint32_t>(ERROR_PATH_NOT_FOUND));

  // A target held open without delete sharing cannot be replaced.
  const std::wstring busy = JoinPath(dir.wpath(), L"busy.exe");
  ASSERT_TRUE(WriteFileReplacing(busy, "old", 0755, code));
  // The handle shares no delete access, so the replacement below must fail.
  HANDLE open = CreateFileW(busy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  code = 0;
  EXPECT_FALSE(WriteFileReplacing(busy, "new", 0755, code));
  EXPECT_NE(code, 0u);
  CloseHandle(open);
  // After the failure the old content is intact, and no temporary file is left.
  EXPECT_EQ(Read(busy), "old");
  EXPECT_EQ(EntryCount(dir.wpath()), 1u);
}

TEST(FileWriteWin, ReadFileBytesGivesTheWholeFile) {
  TempDir dir;
  const std::wstring path = JoinPath(dir.wpath(), L"journal");
  // The explicit length 3 keeps the embedded NUL. The CR and LF must come back unchanged, which
  // shows that no newline translation takes place.
  const std::string content = std::string(100000, 'j') + std::string("\0\r\n", 3);
  std::uint32_t code = 0;
  ASSERT_TRUE(WriteFileReplacing(path, content, 0600, code));
  // Starting from "stale" proves that the read replaces the buffer rather than appending to it.
  std::string read = "stale";
  EXPECT_TRUE(ReadFileBytes(path, read));
  EXPECT_EQ(read, content);
  EXPECT_FALSE(ReadFileBytes(JoinPath(dir.wpath(), L"missing"), read));
  // A folder is refused.
  EXPECT_FALSE(ReadFileBytes(dir.wpath(), read));  // a folder
}

TEST(FileWriteWin, CopyRenameAndRemove) {
  TempDir dir;
  const std::wstring source = JoinPath(dir.wpath(), L"source.bin");
  const std::wstring target = JoinPath(dir.wpath(), L"target.bin");
  std::uint32_t code = 0;
  ASSERT_TRUE(WriteFileReplacing(source, "payload", 0644, code));
  ASSERT_TRUE(WriteFileReplacing(target, "old", 0644, code));
  EXPECT_TRUE(CopyFileReplacing(source, target, code));
  EXPECT_EQ(Read(target), "payload");
  // A failed copy sets the system code and leaves the target unchanged.
  EXPECT_FALSE(CopyFileReplacing(JoinPath(dir.wpath(), L"none"), target, code));
  EXPECT_EQ(code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Read(target), "payload");

  const std::wstring renamed = JoinPath(dir.wpath(), L"renamed.bin");
  // The first rename goes to a new name, and the next one replaces that existing file.
  EXPECT_TRUE(RenameReplacing(target, renamed, code));
  EXPECT_TRUE(RenameReplacing(source, renamed, code));  // replaces
  EXPECT_EQ(Read(renamed), "payload");
  EXPECT_FALSE(FileExists(source));

  EXPECT_TRUE(RemoveFile(renamed));
  // An already missing file, or even a missing folder on the next line, counts as removed.
  EXPECT_TRUE(RemoveFile(renamed));  // missing is fine
  EXPECT_TRUE(RemoveFile(JoinPath(dir.wpath(), L"no\\such\\folder")));
  EXPECT_EQ(EntryCount(dir.wpath()), 0u);
}

}  // namespace
}  // namespace fw
