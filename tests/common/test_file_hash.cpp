/*
 * Checks FileHash on POSIX against the digests printed by md5sum and sha256sum for files of
 * several sizes, from empty to more than two 1048576-byte blocks. It also checks the error texts
 * that FileHash writes when a file cannot be opened or the algorithm and length do not fit, and
 * that a success leaves the error text untouched.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/file_hash.h"
#include "common/text.h"
#include "support/temp_dir.h"

namespace fw {
namespace {

using fwtest::TempDir;

std::string ToolDigest(const std::string& tool, const std::string& path) {
  // The tool prints the hex digest before the file name, so the first 32 characters are kept for
  // MD5 and the first 64 for SHA-256.
  return fwtest::RunCommand(tool + " '" + path + "'").substr(0, tool == "md5sum" ? 32 : 64);
}

TEST(FileHash, MatchesSystemToolsAcrossChunkBoundaries) {
  TempDir dir;
  // The sizes cover an empty file, one byte, exactly 1048576 bytes, and two such blocks plus 17
  // bytes (2097169).
  const std::size_t sizes[] = {0, 1, 1048576, 1048576 * 2 + 17};
  for (std::size_t size : sizes) {
    std::string content(size, '\0');
    // Gives deterministic, varied bytes; for example, i = 1 gives 131.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131) ^ (i >> 9));
    const std::string path = dir / ("f" + std::to_string(size));
    fwtest::WriteFile(path, content);
    // The third argument is the digest length in bytes: 16 for MD5 and 32 for SHA256.
    EXPECT_EQ(WideToUtf8(FileHash(Utf8ToWide(path), L"MD5", 16)), ToolDigest("md5sum", path)) << size;
    EXPECT_EQ(WideToUtf8(FileHash(Utf8ToWide(path), L"SHA256", 32)), ToolDigest("sha256sum", path)) << size;
  }
}

TEST(FileHash, FailuresNameThePath) {
  TempDir dir;
  const std::wstring missing = dir.wpath() + L"/missing";
  std::wstring error = L"untouched";
  // On an open failure the result is empty, and the message carries the path, the system text and
  // the errno value.
  EXPECT_EQ(FileHash(missing, L"MD5", 16, &error), L"");
  EXPECT_EQ(error, L"Failed to open file: " + missing + L" - No such file or directory (code 2)");

  const std::wstring file = dir.wpath() + L"/f";
  fwtest::WriteFile(dir / "f", "abc");
  // SHA256 with length 16 and an unknown algorithm both fail with the same compute message, not an
  // open error.
  EXPECT_EQ(FileHash(file, L"SHA256", 16, &error), L"");
  EXPECT_EQ(error, L"Failed to compute file hash: " + file);
  EXPECT_EQ(FileHash(file, L"NOPE", 16, &error), L"");
  EXPECT_EQ(error, L"Failed to compute file hash: " + file);

  // The error is reset so the next check can prove that a success writes nothing to it.
  error = L"untouched";
  EXPECT_EQ(FileHash(file, L"MD5", 16, &error), L"900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(error, L"untouched");
}

}  // namespace
}  // namespace fw
