// The records the backup writes, checked where a real backup would take
// minutes and gigabytes: Zip64 sizes, offsets and entry counts, read back by
// libzip, Python's zipfile, unzip and bsdtar.

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/stored_zip_format.h"
#include "support/temp_dir.h"

namespace {

using fw::zipdetail::StoredEntry;

// CRC-32 of 2^power zero bytes and then `extra` more, by doubling.
std::uint32_t CrcOfZeros(int power, std::uint64_t extra) {
  const std::vector<Bytef> zeros(static_cast<std::size_t>(extra) + 1);
  uLong crc = crc32_z(0, zeros.data(), 1);
  for (int i = 0; i < power; ++i)
    crc = crc32_combine64(crc, crc, static_cast<z_off64_t>(std::uint64_t{1} << i));
  return static_cast<std::uint32_t>(crc32_z(crc, zeros.data(), static_cast<z_size_t>(extra)));
}

// A file of more than 4 GiB (a hole on disk, so zeros), an entry that starts
// past 4 GiB, and more than 65,535 entries in all.
TEST(StoredZipFormat, Zip64SizesOffsetsAndCountsAreReadByOtherTools) {
  fwtest::TempDir dir;
  const std::string path = dir / "big.zip";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::uint64_t offset = 0;
  std::string central;
  const auto put = [&](const std::string& bytes) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    offset += bytes.size();
  };
  const auto add = [&](StoredEntry entry, const std::string& data, std::uint64_t holeBytes) {
    entry.offset = offset;
    entry.modifiedTime = 1700000000;
    entry.unixMode = entry.isFolder ? 040755 : 0100644;
    entry.zip64Local = entry.size >= fw::zipdetail::kZip32Limit;
    fw::zipdetail::LocalHeaderFields fields;
    put(fw::zipdetail::LocalHeader(entry, fields));
    put(data);
    offset += holeBytes;
    fw::zipdetail::AppendCentralRecord(central, entry);
  };
  constexpr std::uint64_t kBig = (std::uint64_t{4} << 30) + 10;
  add({.name = "big.bin", .size = kBig, .crc = CrcOfZeros(32, 10)}, "", kBig);
  add({.name = "after.txt",
       .size = 5,
       .crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("after"), 5))},
      "after", 0);
  constexpr int kFolders = 70000;
  for (int i = 0; i < kFolders; ++i) add({.name = "d" + std::to_string(i) + "/", .isFolder = true}, "", 0);
  const std::uint64_t centralOffset = offset;
  put(central);
  put(fw::zipdetail::EndRecords(kFolders + 2, centralOffset, central.size()));
  ::close(fd);

  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(archive, nullptr) << code;
  EXPECT_EQ(zip_get_num_entries(archive, 0), kFolders + 2);
  zip_stat_t stat;
  ASSERT_EQ(zip_stat(archive, "big.bin", 0, &stat), 0);
  EXPECT_EQ(stat.size, kBig);
  zip_file_t* after = zip_fopen(archive, "after.txt", 0);
  ASSERT_NE(after, nullptr);
  char text[8] = {};
  EXPECT_EQ(zip_fread(after, text, sizeof text), 5);
  EXPECT_STREQ(text, "after");
  zip_fclose(after);
  zip_discard(archive);

  EXPECT_EQ(fwtest::RunCommand("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                               "print(len(z.infolist()), z.getinfo(\"big.bin\").file_size, "
                               "z.read(\"after.txt\").decode())' '" +
                               path + "'"),
            "70002 4294967306 after\n");
  EXPECT_EQ(fwtest::RunCommand("unzip -Z1 '" + path + "' | wc -l"), "70002\n");
  EXPECT_EQ(fwtest::RunCommand("unzip -p '" + path + "' after.txt"), "after");
  EXPECT_EQ(fwtest::RunCommand("bsdtar -xOf '" + path + "' after.txt"), "after");
}

}  // namespace
