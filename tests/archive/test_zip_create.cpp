// Zip creation: structure, round trip through extraction, links, failures.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "common/text.h"
#include "support/temp_dir.h"
#include "zip_fixture.h"

namespace {

// Shorthands for the UTF-8 and wide conversions the fw calls need.
std::wstring W(const std::string& text) { return fw::Utf8ToWide(text); }
std::string U(const std::wstring& text) { return fw::WideToUtf8(text); }

// Position of `name` in `names`, or names.size() when it is absent, so an order check against a
// missing name fails instead of reading past the end.
std::size_t IndexOf(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// Direct children of `folder` in directory iteration order, which is unspecified, so callers
// either compare a single name or sort first. A missing folder makes the iterator throw.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder))
    names.push_back(item.path().filename());
  return names;
}

// Zips one tree given plainly and given with blanks and a trailing slash. Both must give the same
// entries, ordered depth first, all stored uncompressed, and accepted by unzip.
TEST(CreateZip, EntriesAreStoredFoldersFirstDepthFirst) {
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "P/a.txt", "a");
  fwtest::WriteFile(dir / "P/sub/b.txt", "b");
  fwtest::WriteFile(dir / "P/sub/inner/c.txt", "c");
  std::filesystem::create_directories(dir / "P/empty");
  fwtest::WriteFile(dir / "P/z.txt", "z");

  for (const std::string& given : {dir / "P", "  " + dir.path() + "/P/  "}) {
    std::wstring error;
    ASSERT_TRUE(fw::CreateZipFromFolder(W(given), W(dir / "out/backup.zip"), error)) << U(error);
    const auto names = fwtest::ListZipNames(dir / "out/backup.zip");
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"a.txt", "empty/", "sub/", "sub/b.txt", "sub/inner/",
                                                "sub/inner/c.txt", "z.txt"}));
    // Depth first: a folder's entry, then all its contents, before anything that follows it.
    const std::size_t sub = IndexOf(names, "sub/");
    EXPECT_LT(sub, IndexOf(names, "sub/b.txt"));
    EXPECT_LT(IndexOf(names, "sub/inner/"), IndexOf(names, "sub/inner/c.txt"));
    // The sub/ subtree has four entries, so depth first they sit at sub..sub+3. With sub/ at 2,
    // each top-level entry must be below 2 or above 5.
    for (const char* top : {"a.txt", "empty/", "z.txt"}) {
      const std::size_t at = IndexOf(names, top);
      EXPECT_TRUE(at < sub || at > sub + 3) << top;
    }
    int code = 0;
    // libzip reads the methods back, and zip_discard closes the archive without writing.
    zip_t* archive = zip_open((dir / "out/backup.zip").c_str(), ZIP_RDONLY, &code);
    ASSERT_NE(archive, nullptr);
    for (zip_uint64_t i = 0; i < names.size(); ++i) {
      zip_stat_t stat;
      ASSERT_EQ(zip_stat_index(archive, i, 0, &stat), 0);
      EXPECT_EQ(stat.comp_method, ZIP_CM_STORE) << stat.name;
    }
    zip_discard(archive);
  }
  // unzip -t tests every entry's data against its CRC, and -qq keeps it quiet.
  fwtest::RunCommand("unzip -tqq '" + (dir / "out/backup.zip") + "'");
}

// The backup must give back exactly what was there: bytes, modes, times, empty folders.
TEST(CreateZip, RoundTripThroughExtractionBitForBit) {
  fwtest::TempDir dir;
  std::string binary;
  // 300000 bytes of an uneven pattern; the plugin reuses its first 1000.
  for (unsigned i = 0; i < 300000; ++i) binary.push_back(static_cast<char>((i * 7919u) >> 3));
  // The split literal keeps E, a hex digit, out of the \x7f escape, and the length 4 takes exactly
  // the four signature bytes.
  fwtest::WriteFile(dir / "P/Quarrix",
                    std::string("\x7f"
                                "ELF",
                                4) +
                        binary,
                    0755);
  fwtest::WriteFile(dir / "P/run.sh", "#!/bin/sh\n", 0750);
  fwtest::WriteFile(dir / "P/secret.cfg", "k=v", 0600);
  fwtest::WriteFile(dir / "P/readonly.txt", "r", 0444);
  fwtest::WriteFile(dir / "P/lib/plugins/p.so", binary.substr(0, 1000), 0644);
  fwtest::WriteFile(dir / "P/caf\xC3\xA9 blank.txt", "utf8 name");
  fwtest::WriteFile(dir / "P/zero", "");
  std::filesystem::create_directories(dir / "P/empty/also-empty");
  // times[0] sets the access time to now; times[1] sets the modification time that the check at
  // the end expects back exactly.
  const timespec times[2] = {{0, UTIME_NOW}, {1500000001, 0}};  // an odd second: DOS time cannot hold it
  ::utimensat(AT_FDCWD, (dir / "P/run.sh").c_str(), times, 0);

  std::wstring error;
  int progressCalls = 0;
  // The callback gets the count of files added so far and must see 1, 2, 3 in turn; returning true
  // goes on. There are seven files, with folders not counted: Quarrix, run.sh, secret.cfg,
  // readonly.txt, p.so, the UTF-8 name and zero.
  ASSERT_TRUE(fw::CreateZipFromFolder(W(dir / "P"), W(dir / "backup.zip"), error, [&](std::int32_t files) {
    EXPECT_EQ(files, ++progressCalls);
    return true;
  })) << U(error);
  EXPECT_EQ(progressCalls, 7);
  fwtest::RunCommand("unzip -tqq '" + (dir / "backup.zip") + "'");

  // The Exact mode policy restores the stored modes, so the snapshot can match the source's 0755,
  // 0750, 0600 and 0444.
  ASSERT_TRUE(fw::ExtractZip(W(dir / "backup.zip"), W(dir / "R"), error, {}, nullptr,
                             {.modes = fw::ModePolicy::Exact}))
      << U(error);
  EXPECT_EQ(fwtest::SnapshotTree(dir / "R"), fwtest::SnapshotTree(dir / "P"));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "R/run.sh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1500000001);
}

TEST(CreateZip, LinksAndSpecialFilesAreSkipped) {
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "P/real.txt", "real");
  fwtest::WriteFile(dir / "elsewhere/hidden.txt", "not part of the program");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "P/linked-folder");
  std::filesystem::create_symlink(dir / "elsewhere/hidden.txt", dir / "P/linked-file.txt");
  ASSERT_EQ(::mkfifo((dir / "P/pipe").c_str(), 0644), 0);

  std::wstring error;
  ASSERT_TRUE(fw::CreateZipFromFolder(W(dir / "P"), W(dir / "b.zip"), error)) << U(error);
  EXPECT_EQ(fwtest::ListZipNames(dir / "b.zip"), (std::vector<std::string>{"real.txt"}));

  // The source folder itself may be reached through a link.
  std::filesystem::create_directory_symlink(dir / "P", dir / "P-link");
  // A link given as the source path itself is followed.
  ASSERT_TRUE(fw::CreateZipFromFolder(W(dir / "P-link"), W(dir / "c.zip"), error)) << U(error);
  EXPECT_EQ(fwtest::ListZipNames(dir / "c.zip"), (std::vector<std::string>{"real.txt"}));
}

// The callback returns true for 1 and 2 and false for 3, so creation stops at the third file.
// `out` must exist yet hold nothing, neither the zip nor a partial file.
TEST(CreateZip, CancelOnThirdFileLeavesNoZip) {
  fwtest::TempDir dir;
  for (int i = 0; i < 5; ++i) fwtest::WriteFile(dir / ("P/f" + std::to_string(i)), std::string(1000, 'x'));
  std::wstring error;
  EXPECT_FALSE(fw::CreateZipFromFolder(W(dir / "P"), W(dir / "out/b.zip"), error,
                                       [](std::int32_t files) { return files < 3; }));
  EXPECT_EQ(error, L"Cancelled");
  EXPECT_TRUE(FolderNames(dir / "out").empty());
}

// A missing source yields a zip with no entries, and the whole missing folder chain leading to it
// is made.
TEST(CreateZip, MissingSourceGivesValidEmptyZip) {
  fwtest::TempDir dir;
  std::wstring error;
  ASSERT_TRUE(fw::CreateZipFromFolder(W(dir / "missing"), W(dir / "new/folder/b.zip"), error)) << U(error);
  fw::ZipReader reader;
  ASSERT_TRUE(fw::OpenZipReader(W(dir / "new/folder/b.zip"), reader, error)) << U(error);
  EXPECT_EQ(reader.EntryCount(), 0u);
  // Nothing but the zip is left in the new folder.
  EXPECT_EQ(FolderNames(dir / "new/folder"), (std::vector<std::string>{"b.zip"}));
}

TEST(CreateZip, FailuresLeaveNothingAtTheZipPath) {
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "blocker", "x");
  fwtest::WriteFile(dir / "P/a.txt", "a");
  std::wstring error;
  // `blocker` is a file, so blocker/sub cannot be made, and the error names that folder.
  EXPECT_FALSE(fw::CreateZipFromFolder(W(dir / "P"), W(dir / "blocker/sub/b.zip"), error));
  EXPECT_EQ(error, L"Failed to create folder: " + W(dir / "blocker/sub"));

  std::filesystem::create_directories(dir / "out/taken.zip");
  // A folder at the zip path makes creation fail; it stays a folder, with nothing added beside it.
  EXPECT_FALSE(fw::CreateZipFromFolder(W(dir / "P"), W(dir / "out/taken.zip"), error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "out/taken.zip"));
  EXPECT_EQ(FolderNames(dir / "out"), (std::vector<std::string>{"taken.zip"}));

  // A file that turns into a link after it was listed is not followed but
  // fails the backup; a zip that stood at the path before is left alone.
  fwtest::WriteFile(dir / "out/b.zip", "previous backup");
  fwtest::WriteFile(dir / "P/b.txt", "b");
  fwtest::WriteFile(dir / "P/c.txt", "c");
  // On each progress call, replaces all three source files with links to a file outside the
  // source, so any file not yet added is a link by the time it is read.
  auto swapForLinks = [&](std::int32_t) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
      std::filesystem::remove(dir / ("P/" + std::string(name)));
      std::filesystem::create_symlink("/etc/hostname", dir / ("P/" + std::string(name)));
    }
    return true;
  };
  EXPECT_FALSE(fw::CreateZipFromFolder(W(dir / "P"), W(dir / "out/b.zip"), error, swapForLinks));
  // rfind(prefix, 0) == 0 tests that the error starts with the prefix; the failing name and a
  // reason follow it.
  EXPECT_EQ(U(error).rfind("Failed to add file: " + (dir / "P/"), 0), 0u) << U(error);
  EXPECT_NE(U(error).find(".txt - "), std::string::npos) << U(error);
  // The earlier b.zip keeps its bytes, and no temporary is left in `out`.
  EXPECT_EQ(fwtest::ReadFile(dir / "out/b.zip"), "previous backup");
  std::vector<std::string> names = FolderNames(dir / "out");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b.zip", "taken.zip"}));
}

// A backup must not let anyone read what the installation keeps from them.
// The zip's mode is checked while it is still being written (under its
// temporary name), since a reader who opens it early keeps that access.
TEST(CreateZip, ZipAndNewFolderAreNoMoreReadableThanTheSource) {
  // A fixed umask of 022 makes the expected modes independent of the caller's umask; it is
  // restored at the end.
  const mode_t previousMask = ::umask(022);
  // zipMode keeps read access for group or others only where every file and folder of the source
  // grants it, and never write. In the private-subfolder row, licence.dat is 0644 but sub at 0700
  // hides data.txt, so the zip is 0600. In the group-writable row, 0664 becomes 0644.
  const struct {
    const char* what;
    unsigned folderMode;
    unsigned licenceMode;
    unsigned subfolderMode;
    unsigned zipMode;
    unsigned zipFolderMode;
  } rows[] = {
      {"private installation", 0700, 0600, 0755, 0600, 0700},
      {"open installation", 0755, 0644, 0755, 0644, 0755},
      {"open installation, private licence", 0755, 0600, 0755, 0600, 0755},
      {"group installation", 0750, 0640, 0750, 0640, 0750},
      {"private subfolder", 0755, 0644, 0700, 0600, 0755},
      {"group-writable installation", 0775, 0664, 0775, 0644, 0755},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fwtest::TempDir dir;
    // Masking with the folder mode keeps files no more readable than their folder: 0755 & 0700 is
    // 0700, and 0644 & 0700 is 0600.
    fwtest::WriteFile(dir / "P/Quarrix", "#!/bin/sh\n", 0755 & row.folderMode);
    fwtest::WriteFile(dir / "P/licence.dat", "secret", row.licenceMode);
    fwtest::WriteFile(dir / "P/sub/data.txt", "data", 0644 & row.folderMode);
    ::chmod((dir / "P/sub").c_str(), row.subfolderMode);
    ::chmod((dir / "P").c_str(), row.folderMode);

    std::wstring error;
    std::vector<unsigned> modesWhileWriting;
    // Each of the three progress calls records the mode of everything in P-Backup. That must be
    // the temporary zip alone, already at its final mode.
    ASSERT_TRUE(fw::CreateZipFromFolder(W(dir / "P"), W(dir / "P-Backup/b.zip"), error, [&](std::int32_t) {
      for (const std::string& name : FolderNames(dir / "P-Backup")) {
        modesWhileWriting.push_back(fwtest::FileMode(dir / ("P-Backup/" + name)));
      }
      return true;
    })) << U(error);
    EXPECT_EQ(fwtest::FileMode(dir / "P-Backup/b.zip"), row.zipMode);
    EXPECT_EQ(fwtest::FileMode(dir / "P-Backup"), row.zipFolderMode);
    EXPECT_EQ(modesWhileWriting, std::vector<unsigned>(3, row.zipMode));
  }

  // An existing backup folder is left as it is; the zip's own mode protects it.
  fwtest::TempDir dir;
  fwtest::WriteFile(dir / "P/licence.dat", "secret", 0600);
  std::filesystem::create_directories(dir / "P-Backup");
  ::chmod((dir / "P-Backup").c_str(), 0755);
  std::wstring error;
  ASSERT_TRUE(fw::CreateZipFromFolder(W(dir / "P"), W(dir / "P-Backup/b.zip"), error)) << U(error);
  EXPECT_EQ(fwtest::FileMode(dir / "P-Backup"), 0755u);
  EXPECT_EQ(fwtest::FileMode(dir / "P-Backup/b.zip"), 0600u);
  ::umask(previousMask);
}

// File names are bytes: one that is not valid UTF-8 is stored as it is,
// unmarked, and Fetchwell's restore gives it back under exactly that name,
// where other zips' unmarked names stay code page 437.
TEST(CreateZip, NamesThatAreNotUtf8ComeBackAsTheSameBytes) {
  fwtest::TempDir dir;
  // The split keeps e, a hex digit, out of the \xE7 escape.
  fwtest::WriteFile(dir /
                        "P/licen\xE7"
                        "e.dat",
                    "latin-1 name");
  // Bytes that are not valid UTF-8, in both a folder name and the name of a file inside it.
  fwtest::WriteFile(dir / "P/dir\xFF/inner\x80.txt", "in a folder of a bad name");
  fwtest::WriteFile(dir / "P/caf\xC3\xA9.txt", "utf8 name");
  std::wstring error;
  ASSERT_TRUE(fw::CreateZipFromFolder(W(dir / "P"), W(dir / "b.zip"), error)) << U(error);
  std::vector<std::string> names = fwtest::ListZipNames(dir / "b.zip");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"caf\xC3\xA9.txt", "dir\xFF/", "dir\xFF/inner\x80.txt",
                                             "licen\xE7"
                                             "e.dat"}));
  fw::ZipReader reader;
  ASSERT_TRUE(fw::OpenZipReader(W(dir / "b.zip"), reader, error)) << U(error);
  for (std::uint64_t i = 0; i < reader.EntryCount(); ++i) {
    fw::ZipEntryInfo entry;
    ASSERT_TRUE(fw::StatZipEntry(reader, i, entry));
    // Each entry is flagged UTF-8 exactly when its raw name is valid UTF-8, and its decoded name
    // turns back into the same bytes.
    EXPECT_EQ(entry.utf8Flag, fw::IsValidUtf8(entry.rawName)) << entry.rawName;
    EXPECT_EQ(fw::WideToSystemBytes(fw::ZipEntryName(entry)), entry.rawName);
  }
  reader.Close();

  ASSERT_TRUE(
      fw::ExtractZip(W(dir / "b.zip"), W(dir / "R"), error, {}, nullptr, {.modes = fw::ModePolicy::Exact}))
      << U(error);
  EXPECT_EQ(fwtest::SnapshotTree(dir / "R"), fwtest::SnapshotTree(dir / "P"));
}

// Other tools read the backup as it was written: names (one not ASCII),
// folders, modes, and a file larger than the writer's buffers, whose header
// is completed after its first part has gone to disk.
TEST(CreateZip, OtherToolsReadTheBackup) {
  fwtest::TempDir dir;
  // 5 MiB plus 123 bytes, so the data does not end on a MiB boundary.
  std::string large(5 * 1024 * 1024 + 123, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 2654435761u) >> 13);
  fwtest::WriteFile(dir / "P/bin/large.so", large, 0755);
  fwtest::WriteFile(dir / "P/caf\xC3\xA9.txt", "caf\xC3\xA9");
  fwtest::WriteFile(dir / "P/zzz/after.txt", "after the large file");
  std::filesystem::create_directories(dir / "P/empty");
  std::wstring error;
  ASSERT_TRUE(fw::CreateZipFromFolder(W(dir / "P"), W(dir / "b.zip"), error)) << U(error);
  const std::string zip = "'" + (dir / "b.zip") + "'";

  fwtest::RunCommand("unzip -tqq " + zip);
  std::vector<std::string> listed;
  // bsdtar must list the same names in the same order as the zip's own list.
  std::istringstream lines(fwtest::RunCommand("bsdtar -tf " + zip));
  for (std::string line; std::getline(lines, line);) listed.push_back(line);
  EXPECT_EQ(listed, fwtest::ListZipNames(dir / "b.zip"));
  // zipfile's testzip() returns None when every entry's CRC checks out. The top 16 bits of
  // external_attr hold the Unix mode, 0o100755 for a regular file with mode 0755.
  EXPECT_EQ(fwtest::RunCommand("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                               "print(z.testzip(), oct(z.getinfo(\"bin/large.so\").external_attr >> 16))' " +
                               zip),
            "None 0o100755\n");
  ASSERT_TRUE(
      fw::ExtractZip(W(dir / "b.zip"), W(dir / "R"), error, {}, nullptr, {.modes = fw::ModePolicy::Exact}))
      << U(error);
  EXPECT_EQ(fwtest::SnapshotTree(dir / "R"), fwtest::SnapshotTree(dir / "P"));
}

// More than 65,535 entries needs the Zip64 end records; empty files keep it small.
// Takes about 20 s; `ctest --preset zip64` runs it with the test below.
TEST(CreateZip, DISABLED_MoreThan65535EntriesUseZip64) {
  fwtest::TempDir dir;
  // 70 folders of 940 empty files give 65800 files plus 70 folder entries, 65870 in all, above the
  // 65535 a plain end record can count.
  constexpr int kFolders = 70;
  constexpr int kFilesPerFolder = 940;
  for (int f = 0; f < kFolders; ++f) {
    const std::string folder = dir / ("P/d" + std::to_string(f));
    std::filesystem::create_directories(folder);
    // Each temporary ofstream creates an empty file and closes it at once.
    for (int i = 0; i < kFilesPerFolder; ++i) std::ofstream(folder + "/" + std::to_string(i));
  }
  std::wstring error;
  ASSERT_TRUE(fw::CreateZipFromFolder(W(dir / "P"), W(dir / "many.zip"), error)) << U(error);
  const std::string bytes = fwtest::ReadFile(dir / "many.zip");
  EXPECT_NE(bytes.find("PK\x06\x06"), std::string::npos) << "no Zip64 end of central directory";

  fw::ZipReader reader;
  ASSERT_TRUE(fw::OpenZipReader(W(dir / "many.zip"), reader, error)) << U(error);
  EXPECT_EQ(reader.EntryCount(), static_cast<std::uint64_t>(kFolders * (kFilesPerFolder + 1)));
  reader.Close();
  fwtest::RunCommand("unzip -tqq '" + (dir / "many.zip") + "'");
  ASSERT_TRUE(fw::ExtractZip(W(dir / "many.zip"), W(dir / "R"), error)) << U(error);
  // d69/939 is the last folder's last file.
  EXPECT_TRUE(std::filesystem::exists(dir / "R/d69/939"));
}

// Needs about 4 GiB of free disk for the zip; `ctest --preset zip64` runs it
// (or the program with --gtest_also_run_disabled_tests).
TEST(CreateZip, DISABLED_FileOver4GiBRoundTrips) {
  fwtest::TempDir dir;
  const std::string big = dir / "P/big.bin";
  fwtest::WriteFile(big, "head");
  // 4 GiB plus 4096 is 4294971392 bytes, past the 4294967295 a 32-bit size field holds, so this
  // entry needs Zip64 sizes.
  std::filesystem::resize_file(big, (std::uint64_t{4} << 30) + 4096);  // sparse on disk
  fwtest::WriteFile(dir / "P/after.txt", "after");
  std::wstring error;
  ASSERT_TRUE(fw::CreateZipFromFolder(W(dir / "P"), W(dir / "big.zip"), error)) << U(error);
  fwtest::RunCommand("unzip -tqq '" + (dir / "big.zip") + "'");
  ASSERT_TRUE(fw::ExtractZip(W(dir / "big.zip"), W(dir / "R"), error)) << U(error);
  EXPECT_EQ(std::filesystem::file_size(dir / "R/big.bin"), std::filesystem::file_size(big));
  EXPECT_EQ(fwtest::ReadFile(dir / "R/after.txt"), "after");
}

}  // namespace
