// Zips written by the tools people use: each is extracted exactly as bsdtar
// extracts it (file list, modes, contents), and the kinds this build cannot
// inflate are refused before anything is written.

#include <filesystem>

#include <gtest/gtest.h>

#include "archive/zip_reader.h"
#include "common/text.h"
#include "support/temp_dir.h"
#include "zip_fixture.h"

namespace fwtest {
namespace {

namespace fs = std::filesystem;

class RealToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Text and binary, nested folders, an executable and a name with a blank.
    WriteFile(dir / "src/readme.txt", std::string(20000, 'r'));
    WriteFile(dir / "src/bin/tool", "#!/bin/sh\necho tool\n", 0755);
    WriteFile(dir / "src/data/blob.bin", RunCommand("head -c 70000 /dev/urandom | base64 -w0"));
    WriteFile(dir / "src/data/deep/er/file one.cfg", "k=v\n", 0640);
    fs::create_directories(dir / "src/empty");
  }
  // Extracts with Fetchwell and with bsdtar into two folders; the trees must be equal.
  void ExpectSameAsBsdtar(const std::string& zip) {
    SCOPED_TRACE(zip);
    const std::string ours = dir / ("ours-" + fs::path(zip).filename().string());
    const std::string theirs = dir / ("bsdtar-" + fs::path(zip).filename().string());
    std::wstring error;
    ASSERT_TRUE(fw::ExtractZip(fw::Utf8ToWide(zip), fw::Utf8ToWide(ours), error)) << fw::WideToUtf8(error);
    fs::create_directories(theirs);
    RunCommand("bsdtar -xf '" + zip + "' -C '" + theirs + "'");
    EXPECT_EQ(SnapshotTree(ours), SnapshotTree(theirs));
    EXPECT_GE(SnapshotTree(ours).size(), 7u);
  }
  std::string Make(const std::string& name, const std::string& commandInSrc) {
    const std::string zip = dir / name;
    RunCommand("cd '" + (dir / "src") + "' && " + commandInSrc);
    return zip;
  }

  TempDir dir;
};

TEST_F(RealToolsTest, ZipsOfCommonToolsExtractAsBsdtarExtractsThem) {
  const std::string z = dir.path();
  ExpectSameAsBsdtar(Make("infozip.zip", "zip -qr '" + z + "/infozip.zip' ."));
  ExpectSameAsBsdtar(Make("infozip64.zip", "zip -qr -fz '" + z + "/infozip64.zip' ."));
  // Written to a pipe, Info-ZIP streams: sizes follow the data in descriptors.
  ExpectSameAsBsdtar(Make("streamed.zip", "zip -qr - . > '" + z + "/streamed.zip'"));
  ExpectSameAsBsdtar(Make("7z-deflate.zip", "7z a -tzip -mm=Deflate -bd -bso0 '" + z + "/7z-deflate.zip' ."));
  ExpectSameAsBsdtar(Make("7z-bzip2.zip", "7z a -tzip -mm=BZip2 -bd -bso0 '" + z + "/7z-bzip2.zip' ."));
  ExpectSameAsBsdtar(Make("bsdtar.zip", "bsdtar -a -cf '" + z + "/bsdtar.zip' ."));
  ExpectSameAsBsdtar(Make(
      "python.zip", "python3 -c \"import os,shutil; shutil.make_archive('" + z + "/python', 'zip', '.')\""));
}

TEST_F(RealToolsTest, KindsThisBuildCannotInflateAreRefusedBeforeAnythingIsWritten) {
  const std::string z = dir.path();
  const struct {
    std::string zip;
    std::wstring reason;
  } cases[] = {
      {Make("deflate64.zip", "7z a -tzip -mm=Deflate64 -bd -bso0 '" + z + "/deflate64.zip' ."),
       L"Compression method not supported"},
      {Make("lzma.zip", "7z a -tzip -mm=LZMA -bd -bso0 '" + z + "/lzma.zip' ."),
       L"Compression method not supported"},
      {Make("encrypted.zip", "zip -qr -P secret '" + z + "/encrypted.zip' ."), L"No password provided"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.zip);
    const std::string target = dir / "target";
    std::vector<fw::PlannedEntry> entries;
    std::wstring error;
    EXPECT_FALSE(fw::CheckZipPackage(fw::Utf8ToWide(row.zip), fw::Utf8ToWide(target), entries, error));
    EXPECT_TRUE(error.starts_with(L"Failed to extract: " + fw::Utf8ToWide(target) + L"/"))
        << fw::WideToUtf8(error);
    EXPECT_TRUE(error.ends_with(L" - " + row.reason)) << fw::WideToUtf8(error);
    EXPECT_FALSE(fs::exists(target));
  }
}

}  // namespace
}  // namespace fwtest
