/*
 * Describes one file for the release manifest: its SHA-256 read straight from the descriptor and,
 * for a name ending in ".zip", an entry table built by two independent readers.
 * ReadCentralDirectory parses the zip's end records and central directory by hand into
 * ManifestZip; HashEntries then reopens the archive with libzip, requires the same count and the
 * same names in the same order, and fills each entry's SHA-256 from its decompressed content.
 * DescribeFile runs these in that order and finally checks that the file still has the version the
 * caller gave.
 */
#include "repo_server/release_files.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/unique_fd_posix.h"

namespace fw::publish_detail {
namespace {

constexpr std::size_t kChunkBytes = 1 << 20;

std::string Hex(const unsigned char* bytes, std::size_t size) {
  // sodium_bin2hex writes a terminating NUL, hence the extra byte that is popped afterwards; 32
  // digest bytes give 64 hex characters.
  std::string text(size * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, size);
  text.pop_back();
  return text;
}

class Sha256 {
 public:
  Sha256() { crypto_hash_sha256_init(&state_); }
  void Update(const void* data, std::size_t size) {
    crypto_hash_sha256_update(&state_, static_cast<const unsigned char*>(data), size);
  }
  std::string FinishHex() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state_, digest);
    return Hex(digest, sizeof digest);
  }

 private:
  crypto_hash_sha256_state state_{};
};

// Little-endian readers, the byte order zip fields are stored in: bytes 50 4b 05 06 read as
// 0x06054b50.
std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t U64(const unsigned char* p) { return U32(p) | (static_cast<std::uint64_t>(U32(p + 4)) << 32); }

bool ReadAt(int fd, std::uint64_t offset, std::size_t size, std::vector<unsigned char>& out) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    // Reaching the end of the file before size bytes fails the whole read rather than returning
    // fewer bytes.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The central directory's place and the entries it lists (without their content's digest).
bool ReadCentralDirectory(int fd, std::uint64_t fileSize, ManifestZip& zip, std::string& error) {
  constexpr std::size_t kEndBytes = 22;
  // The end record is 22 bytes and may be followed by a comment of up to 65535 bytes, so it must
  // lie within this tail.
  const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEndBytes + 65535));
  std::vector<unsigned char> bytes;
  if (tail < kEndBytes || !ReadAt(fd, fileSize - tail, tail, bytes)) {
    error = "too short for a zip";
    return false;
  }
  // Searches backwards from the last place a 22-byte record fits; a signature counts only if its
  // comment length makes the record end exactly at the end of the file. For a 1000-byte zip
  // without a comment the first place tried, 978, matches.
  std::size_t end = tail - kEndBytes + 1;
  bool found = false;
  while (end-- > 0) {
    if (U32(&bytes[end]) == 0x06054b50 && end + kEndBytes + U16(&bytes[end + 20]) == tail) {
      found = true;
      break;
    }
  }
  if (!found) {
    error = "no end of central directory";
    return false;
  }
  // Total entry count, central directory size and offset; all ones in any of them sends the reader
  // to the Zip64 records.
  std::uint64_t count = U16(&bytes[end + 10]);
  zip.centralDirectorySize = U32(&bytes[end + 12]);
  zip.centralDirectoryOffset = U32(&bytes[end + 16]);
  const std::uint64_t endAt = fileSize - tail + end;
  if (count == 0xFFFF || zip.centralDirectorySize == 0xFFFFFFFF || zip.centralDirectoryOffset == 0xFFFFFFFF) {
    std::vector<unsigned char> locator, record;
    // The Zip64 locator is the 20 bytes just before the end record; the offset at its byte 8 leads
    // to the 56-byte Zip64 end record, which holds the 64-bit count, size and offset.
    if (endAt < 20 || !ReadAt(fd, endAt - 20, 20, locator) || U32(locator.data()) != 0x07064b50 ||
        !ReadAt(fd, U64(&locator[8]), 56, record) || U32(record.data()) != 0x06064b50) {
      error = "damaged Zip64 end records";
      return false;
    }
    count = U64(&record[32]);
    zip.centralDirectorySize = U64(&record[40]);
    zip.centralDirectoryOffset = U64(&record[48]);
  }
  // Written as subtractions so that offset plus size cannot overflow; the 2 GiB cap bounds the
  // buffer read next.
  if (zip.centralDirectoryOffset > fileSize ||
      zip.centralDirectorySize > fileSize - zip.centralDirectoryOffset ||
      zip.centralDirectorySize > (std::uint64_t{1} << 31)) {
    error = "central directory outside the file";
    return false;
  }
  std::vector<unsigned char> cd;
  if (!ReadAt(fd, zip.centralDirectoryOffset, static_cast<std::size_t>(zip.centralDirectorySize), cd)) {
    error = "central directory unreadable";
    return false;
  }
  std::size_t at = 0;
  // Each header is 46 fixed bytes followed by its name, extra field and comment; bytes after the
  // counted entries are not looked at.
  for (std::uint64_t i = 0; i < count; ++i) {
    if (at + 46 > cd.size() || U32(&cd[at]) != 0x02014b50) {
      error = "damaged central directory";
      return false;
    }
    const unsigned char* r = &cd[at];
    const std::size_t nameLength = U16(r + 28), extraLength = U16(r + 30), commentLength = U16(r + 32);
    if (at + 46 + nameLength + extraLength + commentLength > cd.size()) {
      error = "damaged central directory";
      return false;
    }
    ManifestEntry entry;
    entry.method = U16(r + 10);
    entry.crc32 = U32(r + 16);
    entry.compressedSize = U32(r + 20);
    entry.size = U32(r + 24);
    entry.localHeaderOffset = U32(r + 42);
    entry.name.assign(reinterpret_cast<const char*>(r + 46), nameLength);
    // Zip64: the fields that are all ones come, in this order, from the extra field 0x0001.
    const unsigned char* extra = r + 46 + nameLength;
    for (std::size_t e = 0; e + 4 <= extraLength;) {
      const std::size_t id = U16(extra + e), size = U16(extra + e + 2);
      if (e + 4 + size > extraLength) break;
      if (id == 0x0001) {
        std::size_t field = e + 4;
        // Only fields stored as all ones take an 8-byte value, in this order: with size and offset
        // all ones and the compressed size not, the first value is the size and the second the
        // offset. A field too short for the next value stops the substitution.
        for (std::uint64_t* value : {&entry.size, &entry.compressedSize, &entry.localHeaderOffset}) {
          if (*value != 0xFFFFFFFF) continue;
          if (field + 8 > e + 4 + size) break;
          *value = U64(extra + field);
          field += 8;
        }
      }
      e += 4 + size;
    }
    zip.entries.push_back(std::move(entry));
    at += 46 + nameLength + extraLength + commentLength;
  }
  return true;
}

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The SHA-256 of each entry's content, read through libzip (which checks each CRC).
bool HashEntries(const std::string& path, ManifestZip& zip, std::string& error) {
  int code = 0;
  // A second reading of the same archive, apart from the hand-made one; zip_discard closes it
  // without writing anything back.
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!archive) {
    error = "libzip cannot open it (error " + std::to_string(code) + ")";
    return false;
  }
  if (static_cast<std::uint64_t>(zip_get_num_entries(archive.get(), 0)) != zip.entries.size()) {
    error = "entry count differs from libzip's";
    return false;
  }
  std::vector<char> buffer(kChunkBytes);
  for (std::size_t i = 0; i < zip.entries.size(); ++i) {
    ManifestEntry& entry = zip.entries[i];
    const char* name = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
    // Compared by index, so the hand-made table and libzip must list the same raw names in the
    // same order.
    if (!name || entry.name != name) {
      error = "entry " + std::to_string(i) + " named differently by libzip";
      return false;
    }
    // Names ending in "/" are folders: they are not opened and their sha256 is not set.
    if (entry.name.ends_with('/')) continue;
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), i, 0));
    if (!file) {
      error = "entry " + std::to_string(i) + " cannot be read: " + zip_strerror(archive.get());
      return false;
    }
    Sha256 digest;
    std::uint64_t total = 0;
    for (;;) {
      const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
      if (got < 0) {
        error = "entry " + std::to_string(i) + " cannot be read: " + zip_file_strerror(file.get());
        return false;
      }
      if (got == 0) break;
      digest.Update(buffer.data(), static_cast<std::size_t>(got));
      total += static_cast<std::uint64_t>(got);
    }
    // The size compared is the one after Zip64 substitution, so a wrong declared size in either
    // place fails here.
    if (total != entry.size) {
      error = "entry " + std::to_string(i) + " holds another size than it declares";
      return false;
    }
    entry.sha256 = digest.FinishHex();
  }
  return true;
}

bool IsZipName(const std::string& path) {
  // A case-blind test of the last four characters: "Pack.ZIP" counts, "zip" alone does not.
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".zip";
}

}  // namespace

bool DescribeFile(const std::string& path, const FileVersion& version, ManifestFile& file,
                  std::string& zipNote, std::string& error) {
  // sodium_init is negative only on failure and returns 1 when libsodium is already started, so it
  // may run on every call.
  if (sodium_init() < 0) {
    error = "libsodium cannot start";
    return false;
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.IsValid()) {
    error = "cannot be read";
    return false;
  }
  Sha256 digest;
  std::vector<char> buffer(kChunkBytes);
  // Hashes from the descriptor's position to the end; the zip reader below uses pread, so it does
  // not depend on where this loop leaves the offset.
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer.data(), buffer.size());
    if (got < 0) {
      error = "cannot be read";
      return false;
    }
    if (got == 0) break;
    digest.Update(buffer.data(), static_cast<std::size_t>(got));
  }
  file.sha256 = digest.FinishHex();
  // Cleared first, so a ManifestFile reused from another file never keeps an old table.
  file.zip.reset();
  if (IsZipName(path)) {
    ManifestZip zip;
    // version.size, not a fresh fstat, bounds the zip parse; whichever step fails writes its
    // reason into zipNote, and the file is still described, only without a table.
    if (ReadCentralDirectory(fd.Get(), version.size, zip, zipNote) && HashEntries(path, zip, zipNote)) {
      file.zip = std::move(zip);
      zipNote.clear();
    }
  }
  // On this failure file.sha256, and for a zip file.zip, have already been filled, so the caller
  // has to discard file.
  if (ReadFileVersion(path) != version) {
    error = "changed while it was read";
    return false;
  }
  return true;
}

}  // namespace fw::publish_detail
