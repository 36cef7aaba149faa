// Digests computed while a file is written, checked against FileHash of the result.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/file_hash.h"
#include "common/growing_file_digest.h"
#include "common/system_error.h"
#include "common/text.h"
#include "support/temp_dir.h"

namespace fw {
namespace {

using fwtest::TempDir;

std::string Bytes(std::size_t length, unsigned seed) {
  std::string data(length, '\0');
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<char>((i * 131 + seed) ^ (i >> 11));
  return data;
}

// Appends in pieces of the given size, telling the digest after each.
void Append(const std::string& path, const std::string& data, std::size_t piece, GrowingFileDigest& digest) {
  std::ofstream out(std::filesystem::path(Utf8ToWide(path)), std::ios::binary | std::ios::app);
  ASSERT_TRUE(out.is_open());
  for (std::size_t at = 0; at < data.size(); at += piece) {
    const std::size_t length = std::min(piece, data.size() - at);
    ASSERT_TRUE(out.write(data.data() + at, static_cast<std::streamsize>(length)).flush());
    digest.Advance(static_cast<std::uint64_t>(out.tellp()));
  }
}

TEST(GrowingFileDigest, MatchesTheFinishedFileWhateverHappenedToIt) {
  TempDir dir;
  const std::string path = dir / "pkg.zip";
  const std::wstring wide = Utf8ToWide(path);
  GrowingFileDigest digest(L"MD5", 16);
  const auto expect = [&](const char* step) {
    std::wstring error;
    EXPECT_EQ(digest.Finish(wide, &error), FileHash(wide, L"MD5", 16)) << step << WideToUtf8(error);
  };

  // Written from nothing in pieces smaller and larger than the reads.
  fwtest::WriteFile(path, "");
  digest.Follow(wide, 0);
  Append(path, Bytes(3 * 1048576 + 5, 1), 16384, digest);
  expect("from nothing");

  // A resumed file: its first part was there before, the rest arrives in several attempts.
  fwtest::WriteFile(path, Bytes(2 * 1048576 + 3, 2));
  digest.Follow(wide, 2 * 1048576 + 3);
  Append(path, Bytes(700000, 3), 65536, digest);
  digest.Pause();
  digest.Follow(wide, 2 * 1048576 + 3 + 700000);
  Append(path, Bytes(900000, 4), 300000, digest);
  expect("resumed");

  // Cut to nothing and written anew (a server that ignored the range).
  fwtest::WriteFile(path, "");
  digest.Follow(wide, 0);
  Append(path, Bytes(1500000, 5), 262144, digest);
  digest.Pause();
  std::filesystem::resize_file(std::filesystem::path(wide), 0);
  digest.Follow(wide, 0);
  Append(path, Bytes(1200000, 6), 262144, digest);
  expect("cut");

  // Replaced by another file of the same length (deleted and fetched anew).
  digest.Follow(wide, 1200000);
  ASSERT_TRUE(std::filesystem::remove(std::filesystem::path(wide)));
  fwtest::WriteFile(path, Bytes(1200000, 7));
  digest.Pause();
  digest.Follow(wide, 1200000);
  expect("replaced");

  // Never followed (a complete file the server had nothing to add to).
  fwtest::WriteFile(path, Bytes(1048576, 8));
  expect("not followed");
  fwtest::WriteFile(path, "");
  expect("empty");
}

TEST(GrowingFileDigest, FailuresAreWordedAsFileHashWordsThem) {
  TempDir dir;
  const std::wstring missing = Utf8ToWide(dir / "missing");
  std::wstring error;
  GrowingFileDigest md5(L"MD5", 16);
  EXPECT_EQ(md5.Finish(missing, &error), L"");
  EXPECT_EQ(error, L"Failed to open file: " + missing + L" - " + SystemErrorText(2));  // no such file

  fwtest::WriteFile(dir / "f", "abc");
  GrowingFileDigest wrongLength(L"SHA256", 16);
  wrongLength.Follow(Utf8ToWide(dir / "f"), 3);
  EXPECT_EQ(wrongLength.Finish(Utf8ToWide(dir / "f"), &error), L"");
  EXPECT_EQ(error, L"Failed to compute file hash: " + Utf8ToWide(dir / "f"));
}

TEST(StreamingDigest, PiecesGiveTheDigestOfTheWhole) {
  const std::string data = Bytes(100000, 9);
  for (const auto& [algorithm, length] : {std::pair{L"MD5", 16}, std::pair{L"SHA256", 32}}) {
    StreamingDigest digest(algorithm, static_cast<std::size_t>(length));
    ASSERT_TRUE(digest.IsValid());
    digest.Update("rubbish", 7);
    digest.Reset();
    for (std::size_t at = 0; at < data.size(); at += 7777)
      digest.Update(data.data() + at, std::min<std::size_t>(7777, data.size() - at));
    EXPECT_EQ(digest.FinishHex(), DataHash(data, algorithm, static_cast<std::size_t>(length)));
    EXPECT_EQ(digest.FinishHex(), DataHash("", algorithm, static_cast<std::size_t>(length))) << "starts over";
  }
  EXPECT_FALSE(StreamingDigest(L"SHA256", 16).IsValid());
  EXPECT_EQ(StreamingDigest(L"NOPE", 16).FinishHex(), L"");
}

}  // namespace
}  // namespace fw
