/*
 * Builds the bytes of a zip whose entries are stored. LocalHeader writes an entry's local header
 * and reports in LocalHeaderFields where its CRC and sizes sit, so CrcBytes and SizeBytes can give
 * the bytes to patch in once the data has been read. AppendCentralRecord adds each entry to the
 * central directory, and EndRecords closes the archive. Values too big for their 32-bit or 16-bit
 * fields are clamped to all ones, with the real values in Zip64 extras or end records.
 */
#include "archive/stored_zip_format.h"

#include <algorithm>
#include <ctime>

#include "archive/zip_bytes.h"
#include "common/text.h"

namespace fw::zipdetail {
namespace {

constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kMadeByUnix = (3 << 8) | 63;  // Unix, zip format version 6.3
constexpr std::uint16_t kNeedsStored = 10;
constexpr std::uint16_t kNeedsFolder = 20;
constexpr std::uint16_t kNeedsZip64 = 45;
constexpr std::uint16_t kZip64FieldId = 0x0001;
// The Unix mode bits as zips store them in the external attributes.
constexpr std::uint32_t kUnixTypeAndPermissions = 0177777;
constexpr std::uint32_t kUnixOwnerWrite = 0200;
constexpr std::uint16_t kExtendedTimestampId = 0x5455;
constexpr std::uint32_t kDosFolderAttribute = 0x10;
constexpr std::uint32_t kDosReadOnlyAttribute = 0x01;
constexpr std::uint16_t kUtf8NameFlag = 0x0800;
constexpr std::uint16_t kCountLimit = 0xFFFF;

// Values at or above the limit become exactly 0xFFFFFFFF, the marker that tells readers to look in
// the Zip64 field.
std::uint32_t Clamp32(std::uint64_t value) {
  return value >= kZip32Limit ? kZip32Limit : static_cast<std::uint32_t>(value);
}

// The exact time for tools that read it; only where 32 bits hold it.
std::string TimestampField(const StoredEntry& entry) {
  std::string field;
  // A time outside int32 gives no field at all, and the extra lengths then count nothing for it.
  if (entry.modifiedTime < INT32_MIN || entry.modifiedTime > INT32_MAX) return field;
  Put16(field, kExtendedTimestampId);
  // Data size 5: one flag byte and one 4-byte time.
  Put16(field, 5);
  field.push_back(0x01);  // modification time present
  Put32(field, static_cast<std::uint32_t>(static_cast<std::int32_t>(entry.modifiedTime)));
  return field;
}

std::uint16_t NeededVersion(const StoredEntry& entry, bool zip64) {
  if (zip64) return kNeedsZip64;
  return entry.isFolder ? kNeedsFolder : kNeedsStored;
}

std::uint32_t ExternalAttributes(const StoredEntry& entry) {
  // Type and permission bits go in the high half. A 0100644 file gives 0x81A40000 with no DOS
  // bits; a 040555 folder gives 0x416D0000 plus the folder and read-only bits, so 0x416D0011.
  std::uint32_t attributes = (entry.unixMode & kUnixTypeAndPermissions) << 16;
  if (entry.isFolder) attributes |= kDosFolderAttribute;
  if ((entry.unixMode & kUnixOwnerWrite) == 0) attributes |= kDosReadOnlyAttribute;
  return attributes;
}

}  // namespace

std::uint16_t NameFlags(std::string_view name) {
  const bool ascii =
      std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Plain ASCII and invalid UTF-8 both get no flag.
  return !ascii && IsValidUtf8(name) ? kUtf8NameFlag : 0;
}

std::uint32_t DosDateTime(std::int64_t time) {
  const auto seconds = static_cast<time_t>(time);
  std::tm local{};
  // tm_year counts from 1900. A failed conversion or a year before 1980 gives day 1, month 1, year
  // offset 0, at midnight, the earliest value the format holds.
  if (!::localtime_r(&seconds, &local) || local.tm_year < 80) return (1u << 5 | 1u) << 16;  // 1980-01-01
  // Year offset 127 (1980 + 127) is the largest the 7-bit year field holds.
  if (local.tm_year > 207) {  // the last day DOS dates can name
    local = std::tm{};
    local.tm_year = 207;
    local.tm_mon = 11;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 58;
  }
  const auto date =
      static_cast<std::uint32_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  // Seconds are stored halved, so 23:59:58 gives 23<<11 | 59<<5 | 29 = 0xBF7D.
  const auto clock = static_cast<std::uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  return date << 16 | clock;
}

// crcAt is always 14 (signature, version, flags, method and time come before it). Without Zip64,
// sizesAt is 18. With Zip64, the 32-bit sizes are 0xFFFFFFFF and sizesAt points into the Zip64
// extra after the name, at 30 + name length + 4.
std::string LocalHeader(const StoredEntry& entry, LocalHeaderFields& fields) {
  fields.zip64 = entry.zip64Local;
  const std::string timestamp = TimestampField(entry);
  std::string out;
  // 30 fixed bytes, plus at most 20 for the Zip64 extra.
  out.reserve(30 + entry.name.size() + 20 + timestamp.size());
  Put32(out, kLocalSignature);
  Put16(out, NeededVersion(entry, fields.zip64));
  Put16(out, NameFlags(entry.name));
  Put16(out, 0);  // stored
  Put32(out, DosDateTime(entry.modifiedTime));
  fields.crcAt = out.size();
  Put32(out, entry.crc);
  if (fields.zip64) {
    Put32(out, kZip32Limit);
    Put32(out, kZip32Limit);
  } else {
    fields.sizesAt = out.size();
    Put32(out, static_cast<std::uint32_t>(entry.size));
    Put32(out, static_cast<std::uint32_t>(entry.size));
  }
  Put16(out, static_cast<std::uint32_t>(entry.name.size()));
  // The extra holds the 20-byte Zip64 field (4 bytes of id and length, and two 8-byte sizes) when
  // used, then the timestamp.
  Put16(out, static_cast<std::uint32_t>((fields.zip64 ? 20 : 0) + timestamp.size()));
  out += entry.name;
  if (fields.zip64) {
    Put16(out, kZip64FieldId);
    Put16(out, 16);
    fields.sizesAt = out.size();
    Put64(out, entry.size);  // uncompressed
    Put64(out, entry.size);  // compressed
  }
  out += timestamp;
  return out;
}

std::string CrcBytes(std::uint32_t crc) {
  std::string out;
  Put32(out, crc);
  return out;
}

// Two equal values because a stored entry's compressed and uncompressed sizes are the same. The
// width follows fields.zip64, so the bytes fit the slot that LocalHeader left.
std::string SizeBytes(const LocalHeaderFields& fields, std::uint64_t size) {
  std::string out;
  if (fields.zip64) {
    Put64(out, size);
    Put64(out, size);
  } else {
    Put32(out, static_cast<std::uint32_t>(size));
    Put32(out, static_cast<std::uint32_t>(size));
  }
  return out;
}

void AppendCentralRecord(std::string& out, const StoredEntry& entry) {
  const bool bigSize = entry.size >= kZip32Limit;
  const bool bigOffset = entry.offset >= kZip32Limit;
  std::string zip64;
  // The Zip64 field holds only what overflowed, in the format's order. A small file at offset 5
  // GiB gets just the 8-byte offset, so its extra length is 4 + 8 plus the 9-byte timestamp, 21.
  if (bigSize) {
    Put64(zip64, entry.size);  // uncompressed
    Put64(zip64, entry.size);  // compressed
  }
  if (bigOffset) Put64(zip64, entry.offset);
  const std::string timestamp = TimestampField(entry);
  const std::size_t extraLength = (zip64.empty() ? 0 : 4 + zip64.size()) + timestamp.size();
  Put32(out, kCentralSignature);
  Put16(out, kMadeByUnix);
  // Version 45 is needed whenever any Zip64 field is present.
  Put16(out, NeededVersion(entry, !zip64.empty()));
  Put16(out, NameFlags(entry.name));
  Put16(out, 0);  // stored
  Put32(out, DosDateTime(entry.modifiedTime));
  Put32(out, entry.crc);
  Put32(out, Clamp32(entry.size));
  Put32(out, Clamp32(entry.size));
  Put16(out, static_cast<std::uint32_t>(entry.name.size()));
  Put16(out, static_cast<std::uint32_t>(extraLength));
  Put16(out, 0);  // comment
  Put16(out, 0);  // disk
  Put16(out, 0);  // internal attributes
  Put32(out, ExternalAttributes(entry));
  Put32(out, Clamp32(entry.offset));
  out += entry.name;
  if (!zip64.empty()) {
    Put16(out, kZip64FieldId);
    Put16(out, static_cast<std::uint32_t>(zip64.size()));
    out += zip64;
  }
  out += timestamp;
}

std::string EndRecords(std::uint64_t count, std::uint64_t centralOffset, std::uint64_t centralSize,
                       std::string_view comment) {
  std::string out;
  // The Zip64 end record and its locator come only when the count or a position overflows the
  // classic record. The locator points at the Zip64 end record, which starts right after the
  // central directory.
  if (count >= kCountLimit || centralOffset >= kZip32Limit || centralSize >= kZip32Limit) {
    const std::uint64_t zip64EndOffset = centralOffset + centralSize;
    Put32(out, kZip64EndSignature);
    // The size excludes the signature and this size field, the first 12 bytes of the record.
    Put64(out, 44);  // size of the rest of this record
    Put16(out, kMadeByUnix);
    Put16(out, kNeedsZip64);
    Put32(out, 0);  // this disk
    Put32(out, 0);  // disk of the central directory
    Put64(out, count);
    Put64(out, count);
    Put64(out, centralSize);
    Put64(out, centralOffset);
    Put32(out, kZip64LocatorSignature);
    Put32(out, 0);
    Put64(out, zip64EndOffset);
    Put32(out, 1);  // disks
  }
  // Counts of 0xFFFF or more become 0xFFFF, telling readers to use the Zip64 record.
  const std::uint32_t shortCount = count >= kCountLimit ? kCountLimit : static_cast<std::uint32_t>(count);
  Put32(out, kEndSignature);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, shortCount);
  Put16(out, shortCount);
  Put32(out, Clamp32(centralSize));
  Put32(out, Clamp32(centralOffset));
  // The comment is cut to 65,535 bytes, the most its 16-bit length can say.
  comment = comment.substr(0, kCountLimit);
  Put16(out, static_cast<std::uint32_t>(comment.size()));
  out.append(comment);
  return out;
}

}  // namespace fw::zipdetail
