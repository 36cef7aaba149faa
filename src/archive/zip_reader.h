#pragma once
// Reading zip packages: opening with a plain-words explanation of what is
// wrong, entry names, path safety, and extraction that never writes outside
// the target folder. Every file is written under a temporary name beside its
// target and renamed over it, so an old file stays whole until its new
// content is complete and checked. All functions run on the calling thread
// and report failure by their result plus a text worded for the user; none
// throws. A ZipReader is used by one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct zip;  // libzip's archive; kept out of this header on purpose

namespace fw {

class StreamingDigest;
namespace zipdetail {
struct ArchiveFile;
}

// An open archive; closed when the reader goes away, on every path.
class ZipReader {
 public:
  ZipReader() = default;
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  bool IsOpen() const { return archive != nullptr; }
  std::uint64_t EntryCount() const;
  void Close();

  zip* archive = nullptr;
  std::shared_ptr<const zipdetail::ArchiveFile>
      file;  // what the archive reads; readers of one extraction share it
  std::uint64_t fileSize = 0;
};

enum class ExtractResult {
  Extracted = 0,  // the file was written
  InUse = 1,      // the system refused to replace the existing file (busy)
  Failed = 2,     // any other failure
};

// How extracted files get their permission bits from the Unix mode an entry stores.
enum class ModePolicy {
  // Without group and other write, never setuid, setgid or sticky: what a
  // package from a server may ask for.
  Installed,
  // Restoring Fetchwell's own backup: files and folders get the stored bits
  // without group and other write (& 0755): the owner's bits come back
  // exactly, but a restore never makes anything writable by others, whoever
  // could have made or changed the backup.
  Exact,
};

struct ExtractOptions {
  ModePolicy modes = ModePolicy::Installed;
  // When set, only entries whose converted name is in it are written (the
  // others are passed over without a check): restoring chosen files.
  const std::unordered_set<std::wstring>* onlyNames = nullptr;
  // Entries already written and checked beside their targets (EntryStager),
  // by converted name: their temporary names, only to be put in place.
  const std::unordered_map<std::wstring, std::string>* staged = nullptr;
};

// Called after each entry with (entries done, entry count); false cancels.
using ZipEntryProgressFn = std::function<bool(std::int32_t entriesDone, std::int32_t entryCount)>;

// What the central directory says about one entry ("entry statistics").
struct ZipEntryInfo {
  std::uint64_t index = 0;
  std::string rawName;               // stored bytes, up to the first zero byte
  bool utf8Flag = false;             // marked as UTF-8 (plain ASCII names count as marked)
  bool systemBytesNames = false;     // the archive is a backup whose unmarked names are file-system bytes
  bool isDirectory = false;          // name ends with a separator, or folder attributes
  bool isSymlink = false;            // Unix mode of a symbolic link
  std::optional<unsigned> unixMode;  // permission bits (& 0777) when stored for Unix
  std::int64_t modifiedTime = 0;     // seconds since the epoch, UTC
  std::uint64_t size = 0;            // uncompressed bytes, as declared
  std::uint64_t compressedSize = 0;  // bytes stored in the archive, as declared
  std::int32_t compressionMethod = 0;
  std::uint16_t encryptionMethod = 0;  // 0: not encrypted
};

// One entry that an extraction would write, as the central directory declares it.
struct PlannedEntry {
  std::wstring name;  // converted name, "/" between folders
  bool isDirectory = false;
  std::uint64_t size = 0;  // declared uncompressed bytes (0 for folders)
};

// libzip's text for one of its error codes (ZIP_ER_*).
std::wstring ZipErrorCodeText(int code);

// libzip's text for the archive's last error, which is cleared; libzip's
// "invalid argument" text when there is no archive.
std::wstring ZipErrorText(zip* archive);

// Opens zipPath for reading. On failure sets error to DescribeZipOpenFailure.
bool OpenZipReader(const std::wstring& zipPath, ZipReader& reader, std::wstring& error);

// Why a file could not be opened as a zip: "Cannot open zip file: PATH - SYSTEM
// TEXT", "Not a zip file (it is a tar archive): PATH", "Cannot open zip file
// (LIBZIP TEXT): PATH" for a file that begins like a zip, else "Not a zip file: PATH".
std::wstring DescribeZipOpenFailure(const std::wstring& zipPath, const std::wstring& libzipText);

// Reads one entry's record; false when libzip cannot (its error stays set).
bool StatZipEntry(ZipReader& reader, std::uint64_t index, ZipEntryInfo& info);

// The entry's name as text with "/" between folders: UTF-8 when marked or
// valid, else code page 437; in Fetchwell's own backups (systemBytesNames)
// an unmarked name is the file system's bytes (SystemBytesToWide), so it is
// restored under exactly the name it was saved from. A "\" stored in the
// name counts as a separator.
std::wstring ZipEntryName(const ZipEntryInfo& entry);

// True when the converted name may be joined to a target folder: not empty,
// not absolute, no ":" and no ".." component.
bool IsSafeEntryPath(std::wstring_view name);

// Writes entry `index` to targetPath (its missing parent folders are
// created; the caller chose the path, so links in it are followed). The
// content is checked against its CRC before it replaces any file there.
// With digest, the bytes written are fed to it.
ExtractResult ExtractEntryToFile(ZipReader& reader, std::uint64_t index, const std::wstring& targetPath,
                                 std::wstring& error, const ExtractOptions& options = {},
                                 StreamingDigest* digest = nullptr);

// Reads the archive's central directory and refuses, before anything is
// written, what an extraction would refuse on the way: an archive that does
// not open, unsafe names and links ("Unsafe path in zip entry: NAME"), and
// entries that cannot be inflated here, encrypted ones or compression
// methods this build lacks ("Failed to extract: TARGET - LIBZIP TEXT", with
// TARGET joined to targetFolder as the extraction would show it). On success
// entries lists every entry in central-directory order.
bool CheckZipPackage(const std::wstring& zipPath, const std::wstring& targetFolder,
                     std::vector<PlannedEntry>& entries, std::wstring& error);

// Extracts every entry below targetFolder. Refuses unsafe names and
// symbolic-link entries ("Unsafe path in zip entry: NAME") and never writes
// through a link that already stands below targetFolder. With inUse, entries
// whose file the system refuses to replace are listed by name and skipped;
// without it they fail the call. Files written before a failure or a cancel
// ("Cancelled") stay in place. An entry whose data runs past the size it
// declares stops the extraction before it writes more. Two threads of its
// own inflate entries side by side, but every entry takes its place, the
// progress is called and the first failure is reported in central-directory
// order, as one thread alone would; nothing after a failure or a cancel stays.
bool ExtractZip(const std::wstring& zipPath, const std::wstring& targetFolder, std::wstring& error,
                const ZipEntryProgressFn& progress = {}, std::vector<std::wstring>* inUse = nullptr,
                const ExtractOptions& options = {});

// Writes the first entry whose name equals entryName without regard to ASCII
// letter case ("/" or "\" between folders) to targetPath, replacing a file
// there. "Zip file does not contain NAME" when there is none. With
// contentSha256, it receives the SHA-256 of what was written (lower-case hex).
bool ExtractZipEntry(const std::wstring& zipPath, const std::wstring& entryName,
                     const std::wstring& targetPath, std::wstring& error,
                     std::wstring* contentSha256 = nullptr);

// Reads the entry stored under exactly entryName (its raw bytes) into
// bytes, checked against its CRC; false with error when the archive holds no
// such file, or it is larger than maxBytes, or it cannot be read.
bool ReadZipEntryBytes(const std::wstring& zipPath, const std::string& entryName, std::uint64_t maxBytes,
                       std::string& bytes, std::wstring& error);

// The SHA-256 (lower-case hex) of every entry's content, in central-directory
// order (empty text for folders), each checked against its CRC and declared
// size while it is read. False with the reason for the first that fails.
bool HashZipEntryContents(const std::wstring& zipPath, std::vector<std::wstring>& sha256,
                          std::wstring& error);

// Reads every entry through, each checked against its CRC and declared size,
// writing nothing. False with the reason for the first that fails
// ("Failed to read NAME - its data does not match its record").
bool CheckZipContents(const std::wstring& zipPath, std::wstring& error);

}  // namespace fw
