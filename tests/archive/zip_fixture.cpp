/*
 * Builds zip archives byte by byte from RawZipEntry values, so tests control every header field,
 * and adds helpers around them: a bitwise CRC-32, a snapshot of a folder tree and a libzip listing
 * of entry names. ZipFile, ZipFolder, ZipSymlink and ZipDeflated only fill in an entry. BuildZip
 * then writes each local header and its data in order, and collects the matching central-directory
 * record in a second buffer. Once all the data is out, it appends that buffer and the end records.
 * Overrides in an entry (storedCrc, declaredSize, method) go into both headers unchanged, which is
 * how damaged archives are made.
 */
#include "zip_fixture.h"

#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <functional>

#include "archive/zip_bytes.h"
#include "support/temp_dir.h"

namespace fwtest {
namespace {

using fw::zipdetail::Put16;
using fw::zipdetail::Put32;

// Raw deflate, as a zip entry stores it.
std::string Deflate(const std::string& data) {
  z_stream stream{};
  // A window of -15 makes zlib emit raw deflate with no zlib header or Adler-32 trailer, which is
  // the form a zip entry holds.
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  // deflateBound gives room for a single Z_FINISH call to compress everything; the string is then
  // trimmed to total_out.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

// The data stays uncompressed here because BuildZip compresses at write time, so the CRC and the
// declared size still describe the original bytes.
RawZipEntry ZipDeflated(const std::string& name, const std::string& data, unsigned mode) {
  RawZipEntry entry = ZipFile(name, data, mode);
  entry.method = 8;
  return entry;
}

std::uint32_t Crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the reflected
    // polynomial is XORed in without a branch; an empty string gives 0.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

RawZipEntry ZipFile(const std::string& name, const std::string& data, unsigned mode) {
  RawZipEntry entry;
  entry.name = name;
  entry.data = data;
  // The upper 16 bits carry a Unix st_mode: 0100000 marks a regular file, so mode 0644 becomes
  // 0100644 << 16.
  entry.externalAttributes = (0100000u | mode) << 16;
  return entry;
}

RawZipEntry ZipFolder(const std::string& name) {
  RawZipEntry entry;
  entry.name = name;
  // 040755 marks a Unix directory with mode 755, and 0x10 in the low byte is the DOS directory
  // attribute.
  entry.externalAttributes = (040755u << 16) | 0x10;
  return entry;
}

RawZipEntry ZipSymlink(const std::string& name, const std::string& target) {
  RawZipEntry entry;
  entry.name = name;
  entry.data = target;
  entry.externalAttributes = 0120777u << 16;
  return entry;
}

void Put64(std::string& out, std::uint64_t value) {
  Put32(out, static_cast<std::uint32_t>(value));
  Put32(out, static_cast<std::uint32_t>(value >> 32));
}

std::string BuildZip(const std::vector<RawZipEntry>& entries, bool zip64) {
  std::string out;
  std::string central;
  for (const RawZipEntry& entry : entries) {
    // Taken before the header is written, because the central record must point at this local
    // header; it is cut to 32 bits.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    // A given storedCrc or declaredSize wins over the real value, while the compressed size always
    // comes from the bytes actually stored.
    const std::uint32_t crc = entry.storedCrc.value_or(Crc32(entry.data));
    const std::string stored = entry.method == 8 ? Deflate(entry.data) : entry.data;
    const std::uint64_t size = entry.declaredSize.value_or(entry.data.size());
    const auto storedSize = static_cast<std::uint32_t>(stored.size());
    const auto nameLength = static_cast<std::uint32_t>(entry.name.size());
    out += "PK\x03\x04";
    Put16(out, 10);
    Put16(out, entry.flags);
    Put16(out, entry.method);
    Put16(out, entry.dosTime);
    Put16(out, entry.dosDate);
    Put32(out, crc);
    // In Zip64 mode both size fields hold 0xFFFFFFFF, which sends readers to the extra field after
    // the name (20 bytes: a 4-byte tag header plus two 8-byte sizes).
    Put32(out, zip64 ? 0xFFFFFFFFu : storedSize);
    Put32(out, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
    Put16(out, nameLength);
    Put16(out, zip64 ? 20 : 0);
    out += entry.name;
    if (zip64) {
      Put16(out, 0x0001);
      Put16(out, 16);
      Put64(out, size);
      Put64(out, storedSize);
    }
    out += stored;

    central += "PK\x01\x02";
    // Version made by: the OS in the high byte (3 makes readers take the external attributes as a
    // Unix mode), and spec 3.0 as 30 in the low byte.
    Put16(central, static_cast<std::uint32_t>(entry.madeByOs) << 8 | 30);
    Put16(central, 10);
    Put16(central, entry.flags);
    Put16(central, entry.method);
    Put16(central, entry.dosTime);
    Put16(central, entry.dosDate);
    Put32(central, crc);
    Put32(central, zip64 ? 0xFFFFFFFFu : storedSize);
    Put32(central, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
    Put16(central, nameLength);
    Put16(central, zip64 ? 28 : 0);  // extra
    Put16(central, 0);               // comment
    Put16(central, 0);               // disk
    Put16(central, 0);               // internal attributes
    Put32(central, entry.externalAttributes);
    Put32(central, zip64 ? 0xFFFFFFFFu : offset);
    central += entry.name;
    if (zip64) {
      Put16(central, 0x0001);
      Put16(central, 24);
      Put64(central, size);
      Put64(central, storedSize);
      Put64(central, offset);
    }
  }
  // Example: one stored entry named a with data xy takes 30 header bytes, 1 name byte and 2 data
  // bytes, so the directory starts at 33. Its 46+1 bytes and the 22-byte end record make 102 bytes
  // in all.
  const auto centralOffset = static_cast<std::uint32_t>(out.size());
  out += central;
  if (zip64) {
    const std::uint64_t recordOffset = out.size();
    out += "PK\x06\x06";
    // 44 counts the bytes after this field: two versions, two disk numbers, two entry counts, the
    // directory size and its offset.
    Put64(out, 44);
    Put16(out, 45);
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, entries.size());
    Put64(out, entries.size());
    Put64(out, central.size());
    Put64(out, centralOffset);
    out += "PK\x06\x07";
    Put32(out, 0);
    Put64(out, recordOffset);
    Put32(out, 1);
  }
  out += "PK\x05\x06";
  Put16(out, 0);
  Put16(out, 0);
  // The 0xFFFF counts and the 0xFFFFFFFF size and offset send readers to the Zip64 records written
  // just before.
  Put16(out, zip64 ? 0xFFFFu : static_cast<std::uint32_t>(entries.size()));
  Put16(out, zip64 ? 0xFFFFu : static_cast<std::uint32_t>(entries.size()));
  Put32(out, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(central.size()));
  Put32(out, zip64 ? 0xFFFFFFFFu : centralOffset);
  Put16(out, 0);
  return out;
}

void WriteZip(const std::string& path, const std::vector<RawZipEntry>& entries) {
  WriteFile(path, BuildZip(entries));
}

std::map<std::string, std::string> SnapshotTree(const std::string& root) {
  std::map<std::string, std::string> snapshot;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    const std::string path = it->path().string();
    // symlink_status describes the link itself, so a link is recorded with its target and never as
    // the file it points to.
    const std::filesystem::file_status status = std::filesystem::symlink_status(it->path(), ignored);
    std::string description = std::to_string(static_cast<int>(status.type())) + ":" +
                              std::to_string(static_cast<unsigned>(status.permissions()));
    if (std::filesystem::is_regular_file(status)) {
      description += ":" + std::to_string(std::filesystem::file_size(it->path(), ignored)) + ":" +
                     std::to_string(Crc32(ReadFile(path)));
    }
    if (std::filesystem::is_symlink(status))
      description += ":" + std::filesystem::read_symlink(path).string();
    snapshot[path.substr(root.size())] = description;
  }
  return snapshot;
}

std::vector<std::string> ListZipNames(const std::string& zipPath) {
  std::vector<std::string> names;
  int code = 0;
  zip_t* archive = zip_open(zipPath.c_str(), ZIP_RDONLY, &code);
  if (!archive) return names;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    // ZIP_FL_ENC_RAW returns names as the stored bytes, without any code-page or UTF-8 conversion,
    // so tests see hostile names unchanged.
    names.emplace_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW));
  }
  zip_discard(archive);
  return names;
}

}  // namespace fwtest
