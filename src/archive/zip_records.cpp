/*
 * Reads and builds zip records byte by byte, at fixed field offsets, through the Get and Put
 * helpers. SplitCentralDirectory turns a central directory into CentralRecords, each keeping its
 * stored bytes, so WithLocalHeaderOffset can copy a record with only its offset changed.
 * LocalHeaderLength and LocalHeaderFor measure and rebuild local headers, and PlainEndRecords
 * writes the closing record. Zip64 markers are refused, so every size and offset fits its 32-bit
 * field.
 */
#include "archive/zip_records.h"

#include "archive/zip_bytes.h"

namespace fw {
namespace {

using namespace zipdetail;

// The fixed part of a central record, before its name, extra field and comment.
constexpr std::size_t kCentralFixedBytes = 46;
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;

}  // namespace

bool SplitCentralDirectory(std::string_view bytes, std::size_t count, std::vector<CentralRecord>& records,
                           std::string& error) {
  records.clear();
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Each step advances at only by a length already checked against the remaining bytes, so at
    // never passes bytes.size() and this subtraction cannot wrap.
    if (bytes.size() - at < kCentralFixedBytes || Get32(bytes, at) != kCentralSignature) {
      error = "central directory record " + std::to_string(i + 1) + " is damaged";
      return false;
    }
    const std::size_t nameLength = Get16(bytes, at + 28);
    // Name, extra and comment lengths sit at offsets 28, 30 and 32. For example, a name of 10,
    // extra of 24 and comment of 0 give 46+10+24 = 80 bytes.
    const std::size_t length =
        kCentralFixedBytes + nameLength + Get16(bytes, at + 30) + Get16(bytes, at + 32);
    if (bytes.size() - at < length) {
      error = "central directory record " + std::to_string(i + 1) + " is cut off";
      return false;
    }
    CentralRecord record;
    record.bytes = std::string(bytes.substr(at, length));
    record.name = std::string(bytes.substr(at + kCentralFixedBytes, nameLength));
    record.versionNeeded = static_cast<std::uint16_t>(Get16(bytes, at + 6));
    record.flags = static_cast<std::uint16_t>(Get16(bytes, at + 8));
    record.method = static_cast<std::uint16_t>(Get16(bytes, at + 10));
    record.dosTime = static_cast<std::uint16_t>(Get16(bytes, at + 12));
    record.dosDate = static_cast<std::uint16_t>(Get16(bytes, at + 14));
    record.crc32 = Get32(bytes, at + 16);
    record.compressedSize = Get32(bytes, at + 20);
    record.size = Get32(bytes, at + 24);
    record.localHeaderOffset = Get32(bytes, at + 42);
    // All ones in any of these fields means the real value is in a Zip64 extra field, which this
    // code does not read.
    if (record.compressedSize == 0xFFFFFFFFu || record.size == 0xFFFFFFFFu ||
        record.localHeaderOffset == 0xFFFFFFFFu) {
      error = "the archive uses Zip64 fields";
      return false;
    }
    records.push_back(std::move(record));
    at += length;
  }
  // Bytes left over after count records mean the count and the directory disagree.
  if (at != bytes.size()) {
    error = "the central directory holds more than its records";
    return false;
  }
  return true;
}

std::string WithLocalHeaderOffset(const CentralRecord& record, std::uint32_t offset) {
  std::string bytes = record.bytes;
  // Offset 42 holds the local-header offset field.
  Set32(bytes, 42, offset);
  return bytes;
}

std::uint64_t LocalHeaderLength(std::string_view head) {
  if (head.size() < kLocalHeaderFixedBytes || Get32(head, 0) != kLocalSignature) return 0;
  // The name and extra lengths sit at offsets 26 and 28 of the local header.
  return kLocalHeaderFixedBytes + Get16(head, 26) + Get16(head, 28);
}

std::string LocalHeaderFor(const CentralRecord& record, std::string_view otherHeader) {
  // Only the extra field comes from the other header. The name comes from the record, so the
  // result matches the record even when the other entry was stored under a different name.
  const std::size_t otherNameLength = Get16(otherHeader, 26);
  const std::size_t extraLength = Get16(otherHeader, 28);
  std::string out;
  Put32(out, kLocalSignature);
  Put16(out, record.versionNeeded);
  Put16(out, record.flags);
  Put16(out, record.method);
  Put16(out, record.dosTime);
  Put16(out, record.dosDate);
  const bool descriptor = (record.flags & kDataDescriptorFlag) != 0;
  Put32(out, descriptor ? 0 : record.crc32);
  Put32(out, descriptor ? 0 : static_cast<std::uint32_t>(record.compressedSize));
  Put32(out, descriptor ? 0 : static_cast<std::uint32_t>(record.size));
  Put16(out, static_cast<std::uint32_t>(record.name.size()));
  Put16(out, static_cast<std::uint32_t>(extraLength));
  out += record.name;
  out += otherHeader.substr(kLocalHeaderFixedBytes + otherNameLength, extraLength);
  return out;
}

bool PlainEndRecords(std::uint64_t count, std::uint64_t centralOffset, std::uint64_t centralSize,
                     std::string& bytes) {
  // 0xFFFF and 0xFFFFFFFF are themselves Zip64 markers, so values equal to them are refused too,
  // not only larger ones.
  if (count >= 0xFFFF || centralOffset >= 0xFFFFFFFFu || centralSize >= 0xFFFFFFFFu) return false;
  bytes.clear();
  Put32(bytes, kEndSignature);
  // Both disk numbers are zero, as for an archive in one part.
  Put16(bytes, 0);
  Put16(bytes, 0);
  Put16(bytes, static_cast<std::uint32_t>(count));
  Put16(bytes, static_cast<std::uint32_t>(count));
  Put32(bytes, static_cast<std::uint32_t>(centralSize));
  Put32(bytes, static_cast<std::uint32_t>(centralOffset));
  // An empty archive comment.
  Put16(bytes, 0);
  return true;
}

}  // namespace fw
