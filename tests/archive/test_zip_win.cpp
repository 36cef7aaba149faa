// Zips on Windows: a backup round trip, hostile names, read-only and busy
// files, damaged entries, single entries and cancelling.

#include <windows.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "common/file_system.h"
#include "common/folder_tree.h"
#include "common/handles_win.h"
#include "common/paths.h"
#include "common/text.h"
#include "support/temp_dir.h"
#include "zip_fixture.h"

namespace fw {
namespace {

using fwtest::ZipFile;
using fwtest::ZipFolder;

std::string U(const std::wstring& text) { return WideToUtf8(text); }

class ZipWinTest : public ::testing::Test {
 protected:
  std::wstring Path(const std::wstring& relative) const { return JoinPath(dir.wpath(), relative); }
  void Write(const std::wstring& relative, const std::string& content, unsigned mode = 0644) const {
    fwtest::WriteFile(U(Path(relative)), content, mode);
  }
  std::string Read(const std::wstring& relative) const { return fwtest::ReadFile(U(Path(relative))); }
  std::wstring Package(const std::vector<fwtest::RawZipEntry>& entries) const {
    fwtest::WriteZip(U(Path(L"package.zip")), entries);
    return Path(L"package.zip");
  }
  bool NoLeftovers(const std::wstring& folder) const {
    return RemoveTemporaryLeftovers(folder, LeftoverScope::WholeTree) == 0;
  }

  fwtest::TempDir dir;
};

TEST_F(ZipWinTest, BackupRoundTripsAndSkipsLeftovers) {
  Write(L"Src\\a.txt", "alpha");
  Write(L"Src\\sub\\deeper\\b.bin", std::string(3 * 1024 * 1024 + 7, '\x5a'));
  Write(L"Src\\ro.txt", "read-only", 0444);
  Write(L"Src\\empty\\keep", "");
  // Named in the temporary-file pattern; the restore below shows the backup skipped it.
  Write(L"Src\\sub\\.fw-0123456789abcdef.tmp", "leftover");
  std::wstring error;
  int calls = 0;
  // Returning true continues; the expected four calls equal the number of source files other than
  // the leftover.
  ASSERT_TRUE(CreateZipFromFolder(Path(L"Src"), Path(L"out\\backup.zip"), error, [&](std::int32_t added) {
    ++calls;
    return added > 0;
  })) << U(error);
  EXPECT_EQ(calls, 4);
  const std::vector<std::string> names = fwtest::ListZipNames(U(Path(L"out\\backup.zip")));
  EXPECT_EQ(std::count(names.begin(), names.end(), "sub/deeper/b.bin"), 1) << names.size();
  EXPECT_EQ(std::count(names.begin(), names.end(), "sub/"), 1);

  ASSERT_TRUE(ExtractZip(Path(L"out\\backup.zip"), Path(L"Restored"), error)) << U(error);
  EXPECT_EQ(Read(L"Restored\\a.txt"), "alpha");
  EXPECT_EQ(Read(L"Restored\\sub\\deeper\\b.bin"), Read(L"Src\\sub\\deeper\\b.bin"));
  EXPECT_EQ(Read(L"Restored\\ro.txt"), "read-only");
  EXPECT_FALSE(FileExists(Path(L"Restored\\sub\\.fw-0123456789abcdef.tmp")));
  EXPECT_TRUE(NoLeftovers(Path(L"Restored")));

  // The times of the files come back.
  std::uint64_t size = 0;
  std::int64_t original = 0, restored = 0;
  ASSERT_TRUE(GetFileStamp(Path(L"Src\\a.txt"), size, original));
  ASSERT_TRUE(GetFileStamp(Path(L"Restored\\a.txt"), size, restored));
  EXPECT_LE(original - restored, 2);  // zips keep times to two seconds
  EXPECT_GE(original - restored, -2);

  // Cancelled, and failing to create: nothing stands at the zip path.
  EXPECT_FALSE(CreateZipFromFolder(Path(L"Src"), Path(L"out\\cancelled.zip"), error,
                                   [](std::int32_t) { return false; }));
  EXPECT_EQ(error, L"Cancelled");
  EXPECT_FALSE(FileExists(Path(L"out\\cancelled.zip")));
  EXPECT_TRUE(NoLeftovers(Path(L"out")));
  Write(L"blocker", "a file where the folder would go");
  EXPECT_FALSE(CreateZipFromFolder(Path(L"Src"), Path(L"blocker\\x.zip"), error));
  EXPECT_EQ(error, L"Failed to create folder: " + Path(L"blocker"));
}

TEST_F(ZipWinTest, HostileNamesAreRefusedAndNothingLandsOutside) {
  const char* const names[] = {"../evil.txt", "a/../../evil.txt",    "C:/evil.txt",
                               "/evil.txt",   "a\\..\\..\\evil.txt", "x:stream"};
  for (const char* name : names) {
    std::wstring error;
    EXPECT_FALSE(ExtractZip(Package({ZipFile("fine.txt", "ok"), ZipFile(name, "evil")}), Path(L"T"), error))
        << name;
    EXPECT_EQ(error.rfind(L"Unsafe path in zip entry: ", 0), 0u) << U(error);
    EXPECT_FALSE(FileExists(Path(L"evil.txt"))) << name;
  }
}

TEST_F(ZipWinTest, ReadOnlyFilesAreReplacedAndBusyFilesAreInUse) {
  Write(L"T\\ro.txt", "old", 0444);
  Write(L"T\\busy.txt", "old busy");
  // Another program holds busy.txt open without sharing it.
  const UniqueHandle holder(CreateFileW(Path(L"T\\busy.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(holder.IsValid());
  const std::wstring zip =
      Package({ZipFile("ro.txt", "new"), ZipFile("busy.txt", "new busy"), ZipFile("last.txt", "z")});

  std::wstring error;
  std::vector<std::wstring> inUse;
  // With a list, the open file is recorded by entry name and skipped, the call succeeds, and later
  // entries are still written.
  ASSERT_TRUE(ExtractZip(zip, Path(L"T"), error, {}, &inUse)) << U(error);
  EXPECT_EQ(inUse, std::vector<std::wstring>{L"busy.txt"});
  EXPECT_EQ(Read(L"T\\ro.txt"), "new");
  EXPECT_EQ(Read(L"T\\last.txt"), "z");

  // Without a list the busy file fails the extraction, naming it.
  EXPECT_FALSE(ExtractZip(zip, Path(L"T"), error));
  EXPECT_EQ(error.rfind(L"File is in use: " + JoinPath(Path(L"T"), L"busy.txt") + L" - ", 0), 0u) << U(error);
  EXPECT_TRUE(NoLeftovers(Path(L"T")));
}

TEST_F(ZipWinTest, DamagedEntriesAndFolderTargetsKeepTheOldTree) {
  Write(L"T\\a.txt", "old a");
  fwtest::RawZipEntry damaged = ZipFile("a.txt", "new a");
  damaged.storedCrc = 12345;
  std::wstring error;
  EXPECT_FALSE(ExtractZip(Package({damaged}), Path(L"T"), error));
  EXPECT_EQ(error.rfind(L"Failed to extract: " + JoinPath(Path(L"T"), L"a.txt") + L" - ", 0), 0u) << U(error);
  EXPECT_EQ(Read(L"T\\a.txt"), "old a");

  // A folder stands where a file would go.
  ASSERT_TRUE(CreateFolderTree(Path(L"T\\folder")));
  std::vector<std::wstring> inUse;
  EXPECT_FALSE(ExtractZip(Package({ZipFile("folder", "x")}), Path(L"T"), error, {}, &inUse));
  EXPECT_TRUE(inUse.empty());
  EXPECT_TRUE(FolderExists(Path(L"T\\folder")));

  // A file stands where a folder would go; the path shows Windows separators.
  EXPECT_FALSE(ExtractZip(Package({ZipFile("a.txt/inner.txt", "x")}), Path(L"T"), error));
  EXPECT_EQ(error.rfind(L"Failed to extract: " + Path(L"T\\a.txt\\inner.txt") + L" - ", 0), 0u) << U(error);
  EXPECT_EQ(Read(L"T\\a.txt"), "old a");
  EXPECT_TRUE(NoLeftovers(Path(L"T")));
}

TEST_F(ZipWinTest, SingleEntriesProgressAndCancel) {
  const std::wstring zip =
      Package({ZipFolder("Bin/"), ZipFile("Bin/Fetchwell.exe", "updater"), ZipFile("one.txt", "1"),
               ZipFile("two.txt", "2"), ZipFile("three.txt", "3")});
  std::wstring error, sha;
  // Lookup ignores case and takes a backslash as a separator; the last argument receives a
  // 64-character hash text of the extracted data.
  ASSERT_TRUE(ExtractZipEntry(zip, L"bin\\FETCHWELL.EXE", Path(L"copy\\Fetchwell.exe"), error, &sha))
      << U(error);
  EXPECT_EQ(Read(L"copy\\Fetchwell.exe"), "updater");
  EXPECT_EQ(sha.size(), 64u);
  EXPECT_FALSE(ExtractZipEntry(zip, L"missing.exe", Path(L"copy\\m.exe"), error));
  EXPECT_EQ(error, L"Zip file does not contain missing.exe");

  std::vector<std::int32_t> seen;
  // Each call is packed as done * 10 + count, so 15 means one of five; returning false at done 3
  // cancels after one.txt, leaving two.txt unwritten.
  EXPECT_FALSE(ExtractZip(zip, Path(L"T"), error, [&](std::int32_t done, std::int32_t count) {
    seen.push_back(done * 10 + count);
    return done < 3;
  }));
  EXPECT_EQ(error, L"Cancelled");
  EXPECT_EQ(seen, (std::vector<std::int32_t>{15, 25, 35}));
  EXPECT_EQ(Read(L"T\\one.txt"), "1");
  EXPECT_FALSE(FileExists(Path(L"T\\two.txt")));
  EXPECT_TRUE(NoLeftovers(Path(L"T")));
}

}  // namespace
}  // namespace fw
