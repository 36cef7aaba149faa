#pragma once
// Private to the archive library: the bytes of a zip whose entries are
// stored without compression, as the backup writes them. Unix "made by",
// Unix modes with the DOS folder and read-only bits, the DOS time in local
// time and the exact UTC time in an extended-timestamp field; Zip64 fields
// and end records where sizes, offsets or the entry count need them.

#include <cstdint>
#include <string>
#include <string_view>

namespace fw::zipdetail {

inline constexpr std::uint32_t kZip32Limit = 0xFFFFFFFFu;

// What both records of one entry say about it.
struct StoredEntry {
  std::string name;  // "/" between folders; folders end with "/"
  bool isFolder = false;
  std::uint32_t unixMode = 0;  // type and permission bits (st_mode)
  std::int64_t modifiedTime = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::uint64_t offset = 0;  // of the local header
  bool zip64Local = false;   // the local header carries Zip64 sizes (decided before the data)
};

// Where, from the start of a local header, its CRC and sizes lie, so that
// they can be filled in once the data has been read.
struct LocalHeaderFields {
  std::size_t crcAt = 0;    // 4 bytes
  std::size_t sizesAt = 0;  // compressed then uncompressed size: 4 + 4, or 8 + 8 with Zip64
  bool zip64 = false;
};

// The local header; its CRC and sizes are those of entry (zero until known).
std::string LocalHeader(const StoredEntry& entry, LocalHeaderFields& fields);
// The CRC and size bytes that go at fields.crcAt and fields.sizesAt.
std::string CrcBytes(std::uint32_t crc);
std::string SizeBytes(const LocalHeaderFields& fields, std::uint64_t size);

// The entry's central-directory record, appended to centralDirectory.
void AppendCentralRecord(std::string& centralDirectory, const StoredEntry& entry);

// The archive comment by which a backup written on Linux says that its
// names not marked UTF-8 are the file system's bytes: restoring it gives
// every file back under exactly the name it had, where any other zip's such
// names are read as code page 437.
inline constexpr std::string_view kSystemBytesNamesComment =
    "Fetchwell backup; unmarked names are file-system bytes";

// The end records after a central directory of `count` entries, with the
// archive comment (at most 65,535 bytes).
std::string EndRecords(std::uint64_t count, std::uint64_t centralOffset, std::uint64_t centralSize,
                       std::string_view comment = {});

// The DOS date (high 16 bits) and time (low 16 bits) of a time, in local
// time; times before 1980 give 1 January 1980, 00:00:00.
std::uint32_t DosDateTime(std::int64_t time);

// General-purpose flags for a name: the UTF-8 bit for valid UTF-8 that is not plain ASCII.
std::uint16_t NameFlags(std::string_view name);

}  // namespace fw::zipdetail
