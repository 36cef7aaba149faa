#pragma once
// The raw records of a zip as published: central-directory records and
// local headers, so that a package can be put together from entries taken
// from elsewhere (an older package, or fetched by range) without inflating
// them. Only archives without Zip64 fields are handled here; callers take
// the whole file for the others.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

inline constexpr std::size_t kLocalHeaderFixedBytes = 30;

// One central-directory record and the fields read from it.
struct CentralRecord {
  std::string bytes;  // the whole record as stored
  std::string name;   // stored bytes
  std::uint16_t versionNeeded = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t localHeaderOffset = 0;
};

// Splits a central directory into its records; false with the reason when it
// is not `count` well-formed records or a record uses Zip64 fields.
bool SplitCentralDirectory(std::string_view bytes, std::size_t count, std::vector<CentralRecord>& records,
                           std::string& error);

// The record with another local-header offset.
std::string WithLocalHeaderOffset(const CentralRecord& record, std::uint32_t offset);

// The length of the local header that begins with these bytes (at least
// kLocalHeaderFixedBytes): 30 plus its name and extra field; 0 when they are
// not a local header.
std::uint64_t LocalHeaderLength(std::string_view head);

// The local header an entry of this record would have, made from another
// local header of the same content: the record's version, flags, method,
// time, CRC, sizes and name, and the other header's extra field. With the
// data-descriptor flag the CRC and sizes are left zero, as writers do.
std::string LocalHeaderFor(const CentralRecord& record, std::string_view otherHeader);

// The end records of an archive whose central directory of `count` records
// lies at centralOffset (no Zip64: false past its limits).
bool PlainEndRecords(std::uint64_t count, std::uint64_t centralOffset, std::uint64_t centralSize,
                     std::string& bytes);

}  // namespace fw
