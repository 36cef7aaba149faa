// Opening archives, entry records, and the two extraction operations.

#include "archive/zip_reader.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <cwctype>

#include "archive/stored_zip_format.h"
#include "archive/zip_extract.h"
#include "archive/zip_file_source.h"
#include "common/file_hash.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/text.h"

namespace fw {
namespace {

// ID of the extended-timestamp extra field read by ExtendedModifiedTime.
constexpr std::uint16_t kExtendedTimestampId = 0x5455;
// The DOS folder bit, tested in the low byte of non-Unix external attributes.
constexpr std::uint32_t kDosDirectoryAttribute = 0x10;
// The file-type bits of a Unix mode as zips store them.
constexpr unsigned kUnixTypeMask = 0170000;
constexpr unsigned kUnixFolder = 0040000;
constexpr unsigned kUnixLink = 0120000;

// The extended-timestamp extra field holds the modification time in UTC
// seconds; the DOS time every entry has is local time with 2-second steps.
bool HasSystemBytesNames(zip_t* archive) {
  // The raw archive comment must equal kSystemBytesNamesComment byte for byte; an archive without
  // a comment gives false.
  int length = 0;
  const char* comment = zip_get_archive_comment(archive, &length, ZIP_FL_ENC_RAW);
  return comment &&
         std::string_view(comment, static_cast<std::size_t>(length)) == zipdetail::kSystemBytesNamesComment;
}

// The central directory is tried before the local header. The field starts with a flags byte whose
// bit 0 marks a modification time, then four bytes little-endian: 01 10 27 00 00 gives 10000, and
// a value with the top bit set comes out negative.
std::optional<std::int64_t> ExtendedModifiedTime(zip_t* archive, std::uint64_t index) {
  for (zip_flags_t where : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
    zip_uint16_t length = 0;
    const zip_uint8_t* data =
        zip_file_extra_field_get_by_id(archive, index, kExtendedTimestampId, 0, &length, where);
    if (data && length >= 5 && (data[0] & 0x01) != 0) {
      const std::uint32_t value = std::uint32_t{data[1]} | std::uint32_t{data[2]} << 8 |
                                  std::uint32_t{data[3]} << 16 | std::uint32_t{data[4]} << 24;
      return static_cast<std::int32_t>(value);
    }
  }
  // A lookup that finds no field can leave an error on the archive; clearing it keeps that error
  // out of a later ZipErrorText.
  zip_error_clear(archive);
  return std::nullopt;
}

// Only A to Z are folded, so names that differ in the case of other letters still differ; lengths
// must match first.
bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// Why an entry cannot be inflated by this build, as libzip would say when
// asked to read it; empty when it can be.
std::wstring UnreadableEntryReason(const ZipEntryInfo& entry) {
  // Folders have nothing to inflate. An encrypted entry fails with libzip's no-password text, as
  // none is given, and the method is checked for decompression (flag 0) in this libzip.
  if (entry.isDirectory) return {};
  if (entry.encryptionMethod != ZIP_EM_NONE) return ZipErrorCodeText(ZIP_ER_NOPASSWD);
  if (zip_compression_method_supported(entry.compressionMethod, 0) == 0) {
    return ZipErrorCodeText(ZIP_ER_COMPNOTSUPP);
  }
  return {};
}

}  // namespace

// Text for a bare libzip code, made through a temporary zip_error_t that is freed after the
// conversion.
std::wstring ZipErrorCodeText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::wstring text = Utf8ToWide(zip_error_strerror(&error));
  zip_error_fini(&error);
  return text;
}

ZipReader::~ZipReader() { Close(); }

// Resetting file drops only this reader's share; readers opened with OpenSharedReader keep the
// file open.
void ZipReader::Close() {
  if (archive) zip_discard(archive);
  archive = nullptr;
  file.reset();
  fileSize = 0;
}

std::uint64_t ZipReader::EntryCount() const {
  if (!archive) return 0;
  // A negative count, libzip's error result, counts as no entries.
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

std::wstring ZipErrorText(zip* archive) {
  if (!archive) return ZipErrorCodeText(ZIP_ER_INVAL);
  zip_error_t* error = zip_get_error(archive);
  std::wstring text = Utf8ToWide(zip_error_strerror(error));
  // The error is cleared once read, so the same failure is not reported twice.
  zip_error_clear(archive);
  return text;
}

bool StatZipEntry(ZipReader& reader, std::uint64_t index, ZipEntryInfo& info) {
  if (!reader.archive) return false;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(reader.archive, index, ZIP_FL_ENC_RAW, &stat) != 0) return false;
  const char* raw = zip_get_name(reader.archive, index, ZIP_FL_ENC_RAW);
  const char* strict = zip_get_name(reader.archive, index, ZIP_FL_ENC_STRICT);
  if (!raw || !strict) return false;

  info = ZipEntryInfo{};
  info.index = index;
  info.rawName = raw;
  // libzip hides the general-purpose flags; under its strict rule a name is
  // converted from code page 437 unless it is marked UTF-8 or plain ASCII.
  info.utf8Flag = std::strcmp(raw, strict) == 0;
  // Looked up again for each entry; every entry of one archive gets the same answer.
  info.systemBytesNames = HasSystemBytesNames(reader.archive);
  // Fields libzip leaves unset fall back to 0, stored, and no encryption.
  info.size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
  info.compressedSize = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;
  info.compressionMethod = (stat.valid & ZIP_STAT_COMP_METHOD) ? stat.comp_method : ZIP_CM_STORE;
  info.encryptionMethod = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) ? stat.encryption_method : ZIP_EM_NONE;
  // The extended UTC time wins over libzip's DOS-derived mtime; with neither, 0.
  info.modifiedTime =
      ExtendedModifiedTime(reader.archive, index)
          .value_or((stat.valid & ZIP_STAT_MTIME) ? static_cast<std::int64_t>(stat.mtime) : 0);

  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(reader.archive, index, 0, &opsys, &attributes) != 0) return false;
  const char last = info.rawName.empty() ? '\0' : info.rawName.back();
  // A name ending in a slash or backslash, such as "docs/", is a folder; the attribute checks
  // below can only add to this.
  info.isDirectory = last == '/' || last == '\\';
  if (opsys == ZIP_OPSYS_UNIX) {
    // The Unix mode lies in the high 16 bits: attributes 0x81A40000 give mode 0100644, a regular
    // file with unixMode 0644, and 0xA1FF0000 gives a link.
    const unsigned mode = attributes >> 16;
    info.isSymlink = (mode & kUnixTypeMask) == kUnixLink;
    info.isDirectory = info.isDirectory || (mode & kUnixTypeMask) == kUnixFolder;
    // A stored mode without any permission bit is what some tools write when
    // they have none; such a file would be unusable, so it counts as none.
    if ((mode & 0777) != 0) info.unixMode = mode & 0777;
  } else {
    // DOS, NTFS, VFAT and the like keep the DOS folder bit in the low byte.
    info.isDirectory = info.isDirectory || (attributes & kDosDirectoryAttribute) != 0;
  }
  return true;
}

bool CheckZipPackage(const std::wstring& zipPath, const std::wstring& targetFolder,
                     std::vector<PlannedEntry>& entries, std::wstring& error) {
  // On failure, entries keeps those checked before the failing one.
  entries.clear();
  ZipReader reader;
  if (!OpenZipReader(zipPath, reader, error)) return false;
  const std::uint64_t count = reader.EntryCount();
  // The reservation is capped at 1,048,576 so it never grows with the count read from the file
  // alone.
  entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, 1u << 20)));
  for (std::uint64_t index = 0; index < count; ++index) {
    ZipEntryInfo entry;
    if (!StatZipEntry(reader, index, entry)) {
      error = L"Failed to read zip entry: " + ZipErrorText(reader.archive);
      return false;
    }
    const std::wstring name = ZipEntryName(entry);
    // Links are refused outright, as are names IsSafeEntryPath rejects; the first bad entry ends
    // the whole check.
    if (!IsSafeEntryPath(name) || entry.isSymlink) {
      error = L"Unsafe path in zip entry: " + name;
      return false;
    }
    const std::wstring reason = UnreadableEntryReason(entry);
    if (!reason.empty()) {
      error = L"Failed to extract: " + zipdetail::EntryTargetPath(targetFolder, name) + L" - " + reason;
      return false;
    }
    entries.push_back({name, entry.isDirectory, entry.isDirectory ? 0 : entry.size});
  }
  return true;
}

bool ExtractZipEntry(const std::wstring& zipPath, const std::wstring& entryName,
                     const std::wstring& targetPath, std::wstring& error, std::wstring* contentSha256) {
  ZipReader reader;
  if (!OpenZipReader(zipPath, reader, error)) return false;
  std::wstring wanted = entryName;
  // Backslashes in the requested name become slashes before comparing.
  std::replace(wanted.begin(), wanted.end(), L'\\', L'/');
  const std::uint64_t count = reader.EntryCount();
  for (std::uint64_t index = 0; index < count; ++index) {
    ZipEntryInfo entry;
    if (!StatZipEntry(reader, index, entry)) {
      // An unreadable record is skipped with its error cleared, so the scan goes on; the first
      // name equal apart from ASCII case wins.
      zip_error_clear(reader.archive);
      continue;
    }
    if (!EqualsIgnoringAsciiCase(ZipEntryName(entry), wanted)) continue;
    // No deletion beforehand: the new file replaces the old one by rename,
    // so a failed write leaves the old file as it was.
    if (!contentSha256)
      return ExtractEntryToFile(reader, index, targetPath, error) == ExtractResult::Extracted;
    // The digest grows as the data is written; the hex is stored only once extraction succeeds.
    StreamingDigest digest(L"SHA256", 32);
    if (ExtractEntryToFile(reader, index, targetPath, error, {}, &digest) != ExtractResult::Extracted)
      return false;
    *contentSha256 = digest.FinishHex();
    return true;
  }
  error = L"Zip file does not contain " + entryName;
  return false;
}

bool ReadZipEntryBytes(const std::wstring& zipPath, const std::string& entryName, std::uint64_t maxBytes,
                       std::string& bytes, std::wstring& error) {
  bytes.clear();
  ZipReader reader;
  if (!OpenZipReader(zipPath, reader, error)) return false;
  // An exact lookup (flags 0), unlike ExtractZipEntry's scan that ignores ASCII case.
  const zip_int64_t index = zip_name_locate(reader.archive, entryName.c_str(), 0);
  ZipEntryInfo entry;
  if (index < 0 || !StatZipEntry(reader, static_cast<std::uint64_t>(index), entry) || entry.isDirectory ||
      entry.isSymlink) {
    error = L"Zip file does not contain " + Utf8ToWide(entryName);
    return false;
  }
  // The size from the entry record is checked before the buffer is sized, so maxBytes bounds the
  // allocation.
  if (entry.size > maxBytes) {
    error = L"Too large: " + Utf8ToWide(entryName);
    return false;
  }
  zip_file_t* file = zip_fopen_index(reader.archive, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) {
    error = L"Failed to read " + Utf8ToWide(entryName) + L" - " + ZipErrorText(reader.archive);
    return false;
  }
  bytes.resize(static_cast<std::size_t>(entry.size));
  const zip_int64_t got = bytes.empty() ? 0 : zip_fread(file, bytes.data(), bytes.size());
  // Reading on to the end makes libzip check the CRC (and finds a longer entry).
  char past = 0;
  const zip_int64_t more = zip_fread(file, &past, 1);
  const int closed = zip_fclose(file);
  // For a record of 10 bytes whose data holds 12, got is 10 but more is 1, so the read fails; a
  // short entry fails on got, and a bad CRC on the reads or the close.
  const bool whole = got == static_cast<zip_int64_t>(bytes.size()) && more == 0 && closed == 0;
  if (!whole) {
    bytes.clear();
    error = L"Failed to read " + Utf8ToWide(entryName) + L" from " + zipPath;
  }
  return whole;
}

// Builds a windowed source and opens it; once zip_open_from_source succeeds the archive owns the
// source, otherwise it is freed here. File and size are kept only on success, so OpenSharedReader
// can open further archives over the same file. Returns a libzip code.
int zipdetail::OpenArchiveOnFile(std::shared_ptr<const ArchiveFile> file, std::uint64_t size,
                                 ZipReader& reader) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = CreateWindowedSource(file, size, &error);
  if (source) {
    reader.archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!reader.archive) zip_source_free(source);
  }
  const int code = reader.archive ? ZIP_ER_OK : zip_error_code_zip(&error);
  zip_error_fini(&error);
  if (reader.archive) {
    reader.file = std::move(file);
    reader.fileSize = size;
  }
  return code;
}

// shared is closed first, so it stays closed when reader has no file or the open fails; it gets
// its own archive and source over reader's file.
bool zipdetail::OpenSharedReader(const ZipReader& reader, ZipReader& shared) {
  shared.Close();
  return reader.file && OpenArchiveOnFile(reader.file, reader.fileSize, shared) == ZIP_ER_OK;
}

// Checked in order: an unreadable file gives the system error, a full 262-byte head with "ustar"
// at 257 a tar message, a head starting with a local header signature the libzip text, and
// anything else, files under 4 bytes included, plain not-a-zip.
std::wstring DescribeZipOpenFailure(const std::wstring& zipPath, const std::wstring& libzipText) {
  // Enough for a tar header's "ustar" magic at offset 257.
  std::array<unsigned char, 262> head{};
  std::size_t got = 0;
  if (!zipdetail::ReadFileHead(zipPath, head, got)) {
    return L"Cannot open zip file: " + zipPath + L" - " + SystemErrorText(LastSystemError());
  }
  if (got == head.size() && std::memcmp(head.data() + 257, "ustar", 5) == 0) {
    return L"Not a zip file (it is a tar archive): " + zipPath;
  }
  if (got >= 4 && std::memcmp(head.data(), "PK\x03\x04", 4) == 0) {
    return L"Cannot open zip file (" + libzipText + L"): " + zipPath;
  }
  return L"Not a zip file: " + zipPath;
}

}  // namespace fw
