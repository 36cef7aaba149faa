// Extraction: hostile archives, open failures, replacing files, modes,
// progress and single-entry extraction.

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "archive/zip_reader.h"
#include "common/text.h"
#include "support/temp_dir.h"
#include "zip_fixture.h"

namespace {

using fwtest::RawZipEntry;
using fwtest::ZipDeflated;
using fwtest::ZipFile;
using fwtest::ZipFolder;
using fwtest::ZipSymlink;

std::wstring W(const std::string& text) { return fw::Utf8ToWide(text); }
std::string U(const std::wstring& text) { return fw::WideToUtf8(text); }

// lstat does not follow links, so a dangling or escaping symlink still counts as present and is
// checked itself, not what it points to.
bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// A sandbox with the target folder inside it and a neighbour folder that an
// escaping entry would land in.
class ExtractTest : public ::testing::Test {
 protected:
  // The outside file is what an escaping entry would overwrite; existing.txt is the old content
  // that failed extractions must leave in place.
  void SetUp() override {
    fwtest::WriteFile(dir / "target/existing.txt", "old");
    fwtest::WriteFile(dir / "outside/victim.txt", "victim");
  }
  std::string target() const { return dir / "target"; }
  // Rewrites package.zip on every call, so one test can extract several packages in turn into the
  // same target; progress and inUse are passed straight through, defaulting to an empty function
  // and a null list.
  bool Extract(const std::vector<RawZipEntry>& entries, std::wstring& error,
               const fw::ZipEntryProgressFn& progress = {}, std::vector<std::wstring>* inUse = nullptr) {
    fwtest::WriteZip(dir / "package.zip", entries);
    return fw::ExtractZip(W(dir / "package.zip"), W(target()), error, progress, inUse);
  }
  // Everything in the sandbox except the target folder and the package.
  std::map<std::string, std::string> Surroundings() const {
    auto snapshot = fwtest::SnapshotTree(dir.path());
    // rfind at position 0 is a prefix test on keys relative to the sandbox, so everything under
    // /target and the package itself are dropped.
    std::erase_if(snapshot, [](const auto& item) {
      return item.first.rfind("/target", 0) == 0 || item.first == "/package.zip";
    });
    return snapshot;
  }

  fwtest::TempDir dir;
};

// Each row pairs an entry that would leave the target with the name the error must show;
// backslashes appear as slashes there because the error reports the converted name. Symlink
// entries are refused by name whether they point outside absolutely or relatively.
TEST_F(ExtractTest, HostileEntriesAreRefusedAndNothingLandsOutside) {
  const struct {
    RawZipEntry entry;
    const wchar_t* shownName;
  } cases[] = {
      {ZipFile("../evil.txt", "x"), L"../evil.txt"},
      {ZipFile("../outside/victim.txt", "x"), L"../outside/victim.txt"},
      {ZipFile("sub/../../x", "x"), L"sub/../../x"},
      {ZipFile("/abs.txt", "x"), L"/abs.txt"},
      {ZipFile("C:/Windows/x.dll", "x"), L"C:/Windows/x.dll"},
      {ZipFile("..\\evil.txt", "x"), L"../evil.txt"},
      {ZipFile("sub\\..\\..\\evil.txt", "x"), L"sub/../../evil.txt"},
      {ZipFile("", "x"), L""},
      {ZipFile("..", "x"), L".."},
      {ZipFolder("../up/"), L"../up/"},
      {ZipSymlink("link", dir / "outside"), L"link"},
      {ZipSymlink("rel", "../outside"), L"rel"},
  };
  // Taken once, so every row must leave the surroundings exactly as they were before the first
  // row.
  const auto before = Surroundings();
  for (const auto& row : cases) {
    // Wiped per row, so first.txt is checked fresh and the extraction must recreate the target
    // each time.
    std::filesystem::remove_all(target());
    std::wstring error;
    // A good entry before and after: the first is written, the last never is.
    EXPECT_FALSE(Extract({ZipFile("first.txt", "1"), row.entry, ZipFile("last.txt", "3")}, error));
    EXPECT_EQ(error, std::wstring(L"Unsafe path in zip entry: ") + row.shownName);
    // first.txt being written shows entries are handled in order and extraction stops at the
    // refused one, so last.txt is never reached.
    EXPECT_EQ(fwtest::ReadFile(target() + "/first.txt"), "1");
    EXPECT_FALSE(Exists(target() + "/last.txt")) << U(row.shownName);
    EXPECT_EQ(Surroundings(), before) << U(row.shownName);
  }
  // An honoured leading slash would land at the filesystem root, which Surroundings cannot see.
  EXPECT_FALSE(Exists("/abs.txt"));
}

// The link entry is refused itself, so the file entry after it is never reached; had the link been
// made, lib/victim.txt would go into the outside folder.
TEST_F(ExtractTest, LinkEntryFollowedByAFileThroughItWritesNothing) {
  const auto before = Surroundings();
  std::wstring error;
  EXPECT_FALSE(Extract({ZipSymlink("lib", dir / "outside"), ZipFile("lib/victim.txt", "pwned")}, error));
  EXPECT_EQ(error, L"Unsafe path in zip entry: lib");
  EXPECT_FALSE(Exists(target() + "/lib"));
  EXPECT_EQ(Surroundings(), before);
}

// A link that already stands in the installation must not carry a write out of it.
TEST_F(ExtractTest, ExistingLinkInTargetIsNeverFollowed) {
  // These links exist before anything is extracted: a folder link to outside and a file link to
  // victim.txt.
  std::filesystem::create_directory_symlink(dir / "outside", target() + "/lib");
  std::filesystem::create_symlink(dir / "outside/victim.txt", target() + "/victim-link.txt");
  const auto before = Surroundings();

  std::wstring error;
  EXPECT_FALSE(Extract({ZipFile("lib/victim.txt", "pwned")}, error));
  // Only the prefix is fixed; the text after the dash comes from the refused system call.
  EXPECT_EQ(error.rfind(L"Failed to extract: " + W(target()) + L"/lib/victim.txt - ", 0), 0u) << U(error);

  EXPECT_FALSE(Extract({ZipFolder("lib/new/")}, error));
  EXPECT_EQ(error, L"Failed to create folder: " + W(target()) + L"/lib/new/");

  EXPECT_FALSE(Extract({ZipFile("lib/deeper/x.txt", "pwned")}, error));
  EXPECT_EQ(Surroundings(), before);

  // A link at the file's own name is replaced by the new file, not written through.
  ASSERT_TRUE(Extract({ZipFile("victim-link.txt", "new")}, error)) << U(error);
  EXPECT_FALSE(std::filesystem::is_symlink(target() + "/victim-link.txt"));
  EXPECT_EQ(fwtest::ReadFile(target() + "/victim-link.txt"), "new");
  EXPECT_EQ(Surroundings(), before);
}

// Entries are written in order, so the second copy overwrites the first, and neither lands
// outside.
TEST_F(ExtractTest, DuplicatedNameLastOneWinsInsideTarget) {
  const auto before = Surroundings();
  std::wstring error;
  ASSERT_TRUE(Extract({ZipFile("dup.txt", "first"), ZipFile("dup.txt", "second")}, error)) << U(error);
  EXPECT_EQ(fwtest::ReadFile(target() + "/dup.txt"), "second");
  EXPECT_EQ(Surroundings(), before);
}

TEST_F(ExtractTest, OpenFailuresAreExplained) {
  // Cutting good at its first central-directory header keeps local entries but drops the directory
  // the reader needs to open the file.
  const std::string good = fwtest::BuildZip({ZipFile("a.txt", "aaaa"), ZipFile("b.txt", "bbbb")});
  fwtest::WriteFile(dir / "text.zip", "hello, this is not a zip at all");
  fwtest::WriteFile(dir / "empty.zip", "");
  fwtest::WriteFile(dir / "cut.zip", good.substr(0, good.find("PK\x01\x02")));
  fwtest::WriteFile(dir / "payload.txt", "data");
  // A real tar archive under a .zip name, so the tar-specific message must come from its content,
  // not its name.
  fwtest::RunCommand("cd '" + dir.path() + "' && tar cf tar.zip payload.txt");

  const struct {
    std::string file;
    std::string expectedPrefix;
  } cases[] = {
      {"text.zip", "Not a zip file: "},
      {"empty.zip", "Not a zip file: "},
      {"tar.zip", "Not a zip file (it is a tar archive): "},
      {"cut.zip", "Cannot open zip file ("},
      {"missing.zip", "Cannot open zip file: "},
  };
  for (const auto& row : cases) {
    std::wstring error;
    EXPECT_FALSE(fw::ExtractZip(W(dir / row.file), W(target()), error)) << row.file;
    EXPECT_EQ(U(error).rfind(row.expectedPrefix, 0), 0u) << U(error);
    EXPECT_NE(U(error).find(dir / row.file), std::string::npos) << U(error);
  }
  std::wstring error;
  // The cut file's message carries the reader's reason in parentheses; the missing file's carries
  // the system error text and its number.
  fw::ExtractZip(W(dir / "cut.zip"), W(target()), error);
  EXPECT_EQ(error, L"Cannot open zip file (Not a zip archive): " + W(dir / "cut.zip"));
  fw::ExtractZip(W(dir / "missing.zip"), W(target()), error);
  EXPECT_EQ(error,
            L"Cannot open zip file: " + W(dir / "missing.zip") + L" - No such file or directory (code 2)");
}

TEST_F(ExtractTest, TargetFolderThatCannotBeCreated) {
  // A regular file named blocker makes blocker/sub impossible to create, so the failure comes at
  // the target folder itself, before any entry.
  fwtest::WriteFile(dir / "blocker", "a file where a folder should go");
  fwtest::WriteZip(dir / "package.zip", {ZipFile("a.txt", "a")});
  std::wstring error;
  EXPECT_FALSE(fw::ExtractZip(W(dir / "package.zip"), W(dir / "blocker/sub"), error));
  EXPECT_EQ(error, L"Failed to create folder: " + W(dir / "blocker/sub"));
}

// Large packages carry their sizes, offsets and counts in Zip64 records.
TEST_F(ExtractTest, Zip64RecordsAreRead) {
  fwtest::WriteFile(dir / "package.zip", fwtest::BuildZip({ZipFolder("d/"), ZipFile("d/a.bin", "alpha"),
                                                           ZipFile("b.txt", std::string(70000, 'b'))},
                                                          true));
  fwtest::RunCommand("unzip -tqq '" + (dir / "package.zip") + "'");
  std::wstring error;
  ASSERT_TRUE(fw::ExtractZip(W(dir / "package.zip"), W(target()), error)) << U(error);
  EXPECT_EQ(fwtest::ReadFile(target() + "/d/a.bin"), "alpha");
  EXPECT_EQ(fwtest::ReadFile(target() + "/b.txt"), std::string(70000, 'b'));
}

TEST_F(ExtractTest, ReadOnlyFileIsReplaced) {
  // The old file is read-only, so it has to be replaced rather than opened for writing, and the
  // entry's stored 0644 is applied to the new file.
  fwtest::WriteFile(target() + "/ro.txt", "old", 0444);
  std::wstring error;
  ASSERT_TRUE(Extract({ZipFile("ro.txt", "new content", 0644)}, error)) << U(error);
  EXPECT_EQ(fwtest::ReadFile(target() + "/ro.txt"), "new content");
  EXPECT_EQ(fwtest::FileMode(target() + "/ro.txt"), 0644u);
}

TEST_F(ExtractTest, DamagedEntryLeavesOldFileIntactAndNoTemporaryFile) {
  RawZipEntry damaged = ZipFile("existing.txt", "new data");
  // The data is intact but the stored CRC does not match, so the failure shows only after the
  // entry is read through; the snapshot proves the old file stays and no temporary file remains.
  damaged.storedCrc = 0x12345678;
  const auto before = fwtest::SnapshotTree(target());
  std::wstring error;
  EXPECT_FALSE(Extract({damaged}, error));
  EXPECT_EQ(error, L"Failed to extract: " + W(target()) + L"/existing.txt - CRC error");
  EXPECT_EQ(fwtest::SnapshotTree(target()), before);

  // The same through the single-entry path used by the self-update.
  EXPECT_FALSE(
      fw::ExtractZipEntry(W(dir / "package.zip"), L"existing.txt", W(target() + "/existing.txt"), error));
  EXPECT_EQ(fwtest::SnapshotTree(target()), before);
}

TEST_F(ExtractTest, EntryWhoseTargetIsAFolderFailsAndIsNotInUse) {
  std::filesystem::create_directories(target() + "/taken/inside");
  std::vector<std::wstring> inUse;
  std::wstring error;
  EXPECT_FALSE(Extract({ZipFile("taken", "x")}, error, {}, &inUse));
  EXPECT_EQ(error.rfind(L"Failed to extract: " + W(target()) + L"/taken - ", 0), 0u) << U(error);
  // An in-use list does not turn this failure into an in-use report: the list stays empty and the
  // call still fails.
  EXPECT_TRUE(inUse.empty());

  // A file standing where a folder is needed.
  EXPECT_FALSE(Extract({ZipFile("existing.txt/x", "x")}, error));
  EXPECT_EQ(error.rfind(L"Failed to extract: " + W(target()) + L"/existing.txt/x - ", 0), 0u) << U(error);
  EXPECT_EQ(fwtest::ReadFile(target() + "/existing.txt"), "old");
}

// Folder entries make folders even when empty, parents of file entries are made without entries of
// their own, and a stored backslash acts as a separator.
TEST_F(ExtractTest, FoldersExplicitAndImplicit) {
  std::wstring error;
  ASSERT_TRUE(Extract({ZipFolder("empty/"), ZipFolder("nested/deep/"), ZipFile("b/c/d.txt", "d"),
                       ZipFile("win\\style.txt", "w")},
                      error))
      << U(error);
  EXPECT_TRUE(std::filesystem::is_directory(target() + "/empty"));
  EXPECT_TRUE(std::filesystem::is_empty(target() + "/empty"));
  EXPECT_TRUE(std::filesystem::is_directory(target() + "/nested/deep"));
  EXPECT_EQ(fwtest::ReadFile(target() + "/b/c/d.txt"), "d");
  EXPECT_EQ(fwtest::ReadFile(target() + "/win/style.txt"), "w");
}

TEST_F(ExtractTest, ModesAndTimes) {
  // The literal is split after the \x7f escape because a hex escape would otherwise swallow the
  // following E, itself a hex digit.
  const std::string elf = std::string(
                              "\x7f"
                              "ELF\x02\x01\x01",
                              7) +
                          std::string(64, '\0');
  RawZipEntry dosScript = ZipFile("dos-script.sh", "#!/bin/sh\necho hi\n");
  RawZipEntry dosElf = ZipFile("dos-binary", elf);
  RawZipEntry dosText = ZipFile("dos-text.txt", "plain");
  RawZipEntry noPermissions = ZipFile("zero-mode.txt", "plain", 0);
  // With only the DOS archive bit these entries carry no Unix mode, and the table expects the mode
  // from content: 0755 for the script and the ELF data, 0644 for text.
  for (RawZipEntry* entry : {&dosScript, &dosElf, &dosText}) {
    entry->madeByOs = 0;
    entry->externalAttributes = 0x20;  // DOS archive bit only
  }
  // Stored modes lose special bits and group or other write, and zero falls back to 0644: 04755
  // gives 0755, 01777 gives 0755, 0666 gives 0644.
  const struct {
    RawZipEntry entry;
    unsigned mode;
  } cases[] = {
      {ZipFile("tool", "#!/bin/sh\n", 0755), 0755},
      {ZipFile("private.txt", "x", 0600), 0600},
      {ZipFile("setuid", elf, 04755), 0755},
      {ZipFile("sticky", "x", 01777), 0755},
      {ZipFile("world-writable", "x", 0666), 0644},
      {ZipFile("group-writable-tool", "#!/bin/sh\n", 0775), 0755},
      {dosScript, 0755},
      {dosElf, 0755},
      {dosText, 0644},
      {noPermissions, 0644},
  };
  std::vector<RawZipEntry> entries;
  for (const auto& row : cases) entries.push_back(row.entry);
  std::wstring error;
  ASSERT_TRUE(Extract(entries, error)) << U(error);

  std::tm stored{};
  stored.tm_year = 2020 - 1900, stored.tm_mon = 0, stored.tm_mday = 2;
  stored.tm_hour = 3, stored.tm_min = 4, stored.tm_sec = 6, stored.tm_isdst = -1;
  // tm_isdst of -1 lets mktime decide daylight saving for the local zone, so the expected time
  // matches on any machine.
  const time_t expectedTime = std::mktime(&stored);
  for (const auto& row : cases) {
    const std::string path = target() + "/" + row.entry.name;
    EXPECT_EQ(fwtest::FileMode(path), row.mode) << row.entry.name;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, expectedTime) << row.entry.name;
    EXPECT_EQ(fwtest::ReadFile(path), row.entry.data);
  }
}

// Restoring a backup (as the restore and the settling of an interrupted
// update do) never makes anything writable by group or others, whoever made
// the backup or could have changed it; the owner's bits come back exactly.
TEST_F(ExtractTest, ExactModesNeverGrantGroupOrOtherWrite) {
  auto folder = [](const std::string& name, unsigned mode) {
    RawZipEntry entry = ZipFolder(name);
    // A Unix directory mode goes in the high 16 bits and the DOS directory attribute 0x10 in the
    // low bits: for 0770 that is (040770 << 16) | 0x10.
    entry.externalAttributes = ((040000u | mode) << 16) | 0x10;
    return entry;
  };
  // Exact keeps owner bits and group and other read and execute, clearing only group and other
  // write and special bits: 0770 gives 0750, 0660 gives 0640, 02775 gives 0755.
  const struct {
    RawZipEntry entry;
    unsigned restored;
  } cases[] = {
      {folder("shared/", 0777), 0755},
      {folder("group/", 0770), 0750},
      {folder("private/", 0700), 0700},
      {ZipFile("shared/tool", "#!/bin/sh\n", 0777), 0755},
      {ZipFile("shared/notes.txt", "x", 0666), 0644},
      {ZipFile("group/data.txt", "x", 0660), 0640},
      {ZipFile("private/licence.dat", "x", 0600), 0600},
      {ZipFile("setgid", "x", 02775), 0755},
  };
  std::vector<RawZipEntry> entries;
  for (const auto& row : cases) entries.push_back(row.entry);
  fwtest::WriteZip(dir / "backup.zip", entries);
  // The zip's own mode varies, including group- and other-writable, to show the restored modes do
  // not depend on who could write the backup.
  for (const unsigned zipMode : {0664u, 0646u, 0644u}) {
    ::chmod((dir / "backup.zip").c_str(), zipMode);
    const std::string into = dir / ("restored-" + std::to_string(zipMode));
    std::wstring error;
    ASSERT_TRUE(
        fw::ExtractZip(W(dir / "backup.zip"), W(into), error, {}, nullptr, {.modes = fw::ModePolicy::Exact}))
        << U(error);
    for (const auto& row : cases) {
      std::string name = row.entry.name;
      // Folder names end in a slash, dropped to form the path on disk.
      if (name.back() == '/') name.pop_back();
      EXPECT_EQ(fwtest::FileMode(into + "/" + name), row.restored)
          << name << " from a zip of mode " << std::oct << zipMode;
    }
  }
}

TEST_F(ExtractTest, ProgressSequenceAndCancel) {
  std::vector<std::pair<int, int>> calls;
  auto record = [&](std::int32_t done, std::int32_t count) {
    calls.emplace_back(done, count);
    return true;
  };
  std::wstring error;
  ASSERT_TRUE(Extract({ZipFolder("f/"), ZipFile("f/a", "a"), ZipFile("b", "b")}, error, record)) << U(error);
  // One call after each entry, folder included, with done counting from 1 up to the total.
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));

  std::filesystem::remove_all(target());
  calls.clear();
  // Returning false at the first call cancels after the first entry is already written, so one
  // exists and two does not.
  auto cancelAtOnce = [&](std::int32_t done, std::int32_t count) {
    calls.emplace_back(done, count);
    return false;
  };
  EXPECT_FALSE(Extract({ZipFile("one", "1"), ZipFile("two", "2")}, error, cancelAtOnce));
  EXPECT_EQ(error, L"Cancelled");
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 2}}));
  EXPECT_EQ(fwtest::ReadFile(target() + "/one"), "1");
  EXPECT_FALSE(Exists(target() + "/two"));

  calls.clear();
  // An archive with no entries succeeds without calling the progress function.
  EXPECT_TRUE(Extract({}, error, record));
  EXPECT_TRUE(calls.empty());
}

// Lookup ignores case and takes a backslash as a slash; the entry's stored 0755 is applied to the
// replaced file.
TEST_F(ExtractTest, ExtractZipEntryFindsNameWithoutRegardToCase) {
  fwtest::WriteZip(dir / "updater.zip",
                   {ZipFile("readme.txt", "r"), ZipFile("bin/Fetchwell", "#!/bin/sh\nnew\n", 0755)});
  fwtest::WriteFile(dir / "run/Fetchwell", "old", 0755);
  std::wstring error;
  ASSERT_TRUE(fw::ExtractZipEntry(W(dir / "updater.zip"), L"BIN\\fetchwell", W(dir / "run/Fetchwell"), error))
      << U(error);
  EXPECT_EQ(fwtest::ReadFile(dir / "run/Fetchwell"), "#!/bin/sh\nnew\n");
  EXPECT_EQ(fwtest::FileMode(dir / "run/Fetchwell"), 0755u);

  // A target in a folder that does not exist yet.
  ASSERT_TRUE(fw::ExtractZipEntry(W(dir / "updater.zip"), L"readme.txt", W(dir / "new/folder/r.txt"), error));
  EXPECT_EQ(fwtest::ReadFile(dir / "new/folder/r.txt"), "r");

  // A bare file name does not match an entry inside a folder, and nothing is written for it.
  EXPECT_FALSE(fw::ExtractZipEntry(W(dir / "updater.zip"), L"Fetchwell", W(dir / "x"), error));
  EXPECT_EQ(error, L"Zip file does not contain Fetchwell");
  EXPECT_FALSE(Exists(dir / "x"));
}

// Any temporary file used while writing or replacing would show in this recursive listing of
// names.
TEST_F(ExtractTest, LeavesNoTemporaryFilesBehind) {
  std::wstring error;
  ASSERT_TRUE(Extract({ZipFile("a", "a"), ZipFile("s/b", "b"), ZipFile("existing.txt", "new")}, error));
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::recursive_directory_iterator(target())) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "existing.txt", "s"}));
}

}  // namespace

// What an extraction would refuse half-way is refused by the check before
// anything is written, with the very text the extraction gives.
TEST_F(ExtractTest, CheckRefusesUpFrontWhatExtractionWouldRefuseLate) {
  RawZipEntry deflate64 = ZipFile("bin/tool.dll", "data");
  deflate64.method = 9;
  RawZipEntry lzma = ZipFile("bin/lzma.dat", "data");
  lzma.method = 14;
  RawZipEntry encrypted = ZipFile("secret.txt", "data");
  encrypted.flags = 0x0001;
  const std::wstring targetText = W(target());
  const struct {
    RawZipEntry late;
    std::wstring error;
  } cases[] = {
      {ZipFile("../evil.txt", "x"), L"Unsafe path in zip entry: ../evil.txt"},
      {ZipSymlink("lib", "/etc"), L"Unsafe path in zip entry: lib"},
      {deflate64, L"Failed to extract: " + targetText + L"/bin/tool.dll - Compression method not supported"},
      {lzma, L"Failed to extract: " + targetText + L"/bin/lzma.dat - Compression method not supported"},
      {encrypted, L"Failed to extract: " + targetText + L"/secret.txt - No password provided"},
  };
  // The late entry follows a stored and a deflated entry that extraction would write first; the
  // check must give the same text without creating the target.
  for (const auto& row : cases) {
    std::filesystem::remove_all(target());
    fwtest::WriteZip(dir / "package.zip",
                     {ZipFile("first.txt", "1"), ZipDeflated("second.txt", "2"), row.late});
    std::vector<fw::PlannedEntry> planned;
    std::wstring checkError;
    EXPECT_FALSE(fw::CheckZipPackage(W(dir / "package.zip"), W(target()), planned, checkError));
    EXPECT_EQ(checkError, row.error);
    EXPECT_FALSE(Exists(target())) << "the check writes nothing";

    std::wstring extractError;
    EXPECT_FALSE(fw::ExtractZip(W(dir / "package.zip"), W(target()), extractError));
    EXPECT_EQ(extractError, row.error) << "the same text as the extraction's";
  }
}

// Planned entries come in archive order with each stored name, folder flag and declared
// uncompressed size, here 5 and 100000 bytes.
TEST_F(ExtractTest, CheckListsEveryEntryWithItsDeclaredSize) {
  fwtest::WriteZip(dir / "package.zip", {ZipFolder("docs/"), ZipFile("docs/a.txt", "12345"),
                                         ZipDeflated("bin/tool", std::string(100000, 'x'), 0755)});
  std::vector<fw::PlannedEntry> planned;
  std::wstring error;
  ASSERT_TRUE(fw::CheckZipPackage(W(dir / "package.zip"), W(target()), planned, error)) << U(error);
  ASSERT_EQ(planned.size(), 3u);
  EXPECT_EQ(planned[0].name, L"docs/");
  EXPECT_TRUE(planned[0].isDirectory);
  EXPECT_EQ(planned[1].size, 5u);
  EXPECT_EQ(planned[2].name, L"bin/tool");
  EXPECT_EQ(planned[2].size, 100000u);
}

// A small entry that inflates far past the size it declares is stopped at
// that size: nothing of it stays and the old file is kept.
TEST_F(ExtractTest, EntryInflatingPastItsDeclaredSizeStops) {
  // Eight MiB of zeros deflates to very little; declaring 1000 bytes makes the reader stop once
  // output passes that and call the archive inconsistent, so after.txt is never reached.
  RawZipEntry bomb = ZipDeflated("existing.txt", std::string(8u << 20, '\0'));
  bomb.declaredSize = 1000;
  std::wstring error;
  EXPECT_FALSE(Extract({bomb, ZipFile("after.txt", "x")}, error));
  EXPECT_EQ(error, L"Failed to extract: " + W(target()) + L"/existing.txt - Zip archive inconsistent");
  EXPECT_EQ(fwtest::ReadFile(target() + "/existing.txt"), "old");
  EXPECT_FALSE(Exists(target() + "/after.txt"));
  EXPECT_EQ(fwtest::SnapshotTree(target()).size(), 1u) << "no temporary file left";
}
