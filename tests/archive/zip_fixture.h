#pragma once
// Zips written byte by byte, so tests can store what no well-behaved tool
// would: hostile names, links, duplicates, wrong checksums, DOS code pages.
// Plus a snapshot of a folder tree to prove nothing changed around a target.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fwtest {

struct RawZipEntry {
  std::string name;           // bytes exactly as stored
  std::string data;           // stored uncompressed
  std::uint16_t flags = 0;    // general-purpose bits (0x800: UTF-8 name)
  std::uint8_t madeByOs = 3;  // 3: Unix, 0: DOS
  std::uint32_t externalAttributes = 0100644u << 16;
  std::uint16_t dosTime = (3 << 11) | (4 << 5) | (6 / 2);       // 03:04:06
  std::uint16_t dosDate = ((2020 - 1980) << 9) | (1 << 5) | 2;  // 2020-01-02
  std::optional<std::uint32_t> storedCrc;                       // a wrong value makes a damaged entry
  // 0: stored; 8: deflated here; any other number is written as the method
  // with the data stored as given (enough for a reader to refuse it).
  std::uint16_t method = 0;
  std::optional<std::uint64_t> declaredSize;  // uncompressed size to declare instead of the real one
};

RawZipEntry ZipFile(const std::string& name, const std::string& data, unsigned mode = 0644);
RawZipEntry ZipFolder(const std::string& name);
RawZipEntry ZipSymlink(const std::string& name, const std::string& target);
// A deflated file entry.
RawZipEntry ZipDeflated(const std::string& name, const std::string& data, unsigned mode = 0644);

// zip64: sizes, offsets and counts go into Zip64 records as a writer must
// for large archives, so small archives can prove that path.
std::string BuildZip(const std::vector<RawZipEntry>& entries, bool zip64 = false);
void WriteZip(const std::string& path, const std::vector<RawZipEntry>& entries);
std::uint32_t Crc32(const std::string& data);

// Every path below root (links not followed) with its type, mode, size and content digest.
std::map<std::string, std::string> SnapshotTree(const std::string& root);

// Entry names of a zip in central-directory order, read with libzip directly.
std::vector<std::string> ListZipNames(const std::string& zipPath);

}  // namespace fwtest
