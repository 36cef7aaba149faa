/*
 * Checks FileHash on Windows against fixed MD5 and SHA-256 digests of the same generated content
 * as the POSIX test. It also checks the failure messages, which use SystemErrorText, and rejects
 * algorithm and length pairs that do not match. DataHash is checked for giving the same hex
 * digests for bytes held in memory. A file held open by a writer must be refused with a sharing
 * violation and hashed normally once the writer closes it.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "common/file_hash.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/text.h"
#include "support/temp_dir.h"

namespace fw {
namespace {

using fwtest::TempDir;

TEST(FileHashWin, KnownDigestsAcrossChunkBoundaries) {
  // Digests of the same content by md5sum and sha256sum.
  const struct {
    std::size_t size;
    const wchar_t* md5;
    const wchar_t* sha256;
  } rows[] = {
      {0, L"d41d8cd98f00b204e9800998ecf8427e",
       L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {1, L"93b885adfe0da089cdf634904fd59f71",
       L"6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
      {1048576, L"f1c88f6f05a8e25e003dfd06b9432fc3",
       L"8dafd7f7d04aaa56d47575a5cab3e51f349d29d835d1cd5bd5b64b102c68ec07"},
      {1048576 * 2 + 17, L"369abc58475eb89737fe052bff1fc21e",
       L"574a03e711d1dd582e1676fc972aea01da554bd0633e9613dd50a5ef7d38c48c"},
  };
  TempDir dir;
  for (const auto& row : rows) {
    std::string content(row.size, '\0');
    // This is the same byte pattern as the POSIX test, so both platforms expect the same digests.
    for (std::size_t i = 0; i < row.size; ++i) content[i] = static_cast<char>((i * 131) ^ (i >> 9));
    // %zu puts the size into the file name, so each row has its own file.
    const std::wstring path = JoinPath(dir.wpath(), FormatText(L"f%zu", row.size));
    fwtest::WriteFile(WideToUtf8(path), content);
    EXPECT_EQ(FileHash(path, L"MD5", 16), row.md5) << row.size;
    EXPECT_EQ(FileHash(path, L"SHA256", 32), row.sha256) << row.size;
  }
}

TEST(FileHashWin, FailuresNameThePath) {
  TempDir dir;
  const std::wstring missing = JoinPath(dir.wpath(), L"missing");
  std::wstring error = L"untouched";
  EXPECT_EQ(FileHash(missing, L"MD5", 16, &error), L"");
  // The Windows message ends with the system text for the error code rather than the errno form
  // used on POSIX.
  EXPECT_EQ(error, L"Failed to open file: " + missing + L" - " + SystemErrorText(ERROR_FILE_NOT_FOUND));

  const std::wstring file = JoinPath(dir.wpath(), L"f");
  fwtest::WriteFile(WideToUtf8(file), "abc");
  const struct {
    const wchar_t* algorithm;
    std::size_t length;
  } wrong[] = {{L"SHA256", 16}, {L"NOPE", 16}, {L"MD5", 0}, {L"SHA256", 65}};
  for (const auto& row : wrong) {
    EXPECT_EQ(FileHash(file, row.algorithm, row.length, &error), L"") << row.algorithm;
    EXPECT_EQ(error, L"Failed to compute file hash: " + file);
  }

  error = L"untouched";
  EXPECT_EQ(FileHash(file, L"MD5", 16, &error), L"900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(error, L"untouched");
}

TEST(FileHashWin, DataHashGivesTheDigestsOfFileHash) {
  // DataHash gives lowercase hex like FileHash. The empty input on the next line still has a
  // digest.
  EXPECT_EQ(DataHash("abc", L"MD5", 16), L"900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(DataHash("", L"SHA256", 32), L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // DataHash has no error parameter; an unknown algorithm or a wrong length just gives an empty
  // string.
  EXPECT_EQ(DataHash("abc", L"NOPE", 16), L"");
  EXPECT_EQ(DataHash("abc", L"SHA256", 16), L"");
}

TEST(FileHashWin, AFileOpenForWritingIsRefused) {
  TempDir dir;
  const std::wstring file = JoinPath(dir.wpath(), L"busy.zip");
  fwtest::WriteFile(WideToUtf8(file), "partial");
  // The writer shares only reading. Under Windows sharing rules, the refusal below shows that
  // FileHash's open does not allow an active writer.
  HANDLE writer =
      CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  std::wstring error;
  EXPECT_EQ(FileHash(file, L"MD5", 16, &error), L"");
  EXPECT_EQ(error, L"Failed to open file: " + file + L" - " + SystemErrorText(ERROR_SHARING_VIOLATION));
  CloseHandle(writer);
  // Once the writer is closed, the file hashes normally: 16 bytes give 32 hex characters.
  EXPECT_EQ(FileHash(file, L"MD5", 16, &error).size(), 32u);
}

}  // namespace
}  // namespace fw
