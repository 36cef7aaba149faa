#pragma once
// Writing a folder tree into a new zip (the backup before an update). Files
// are stored without compression and streamed from disk, never loaded whole,
// their CRC computed as they are copied; Zip64 is used where sizes, offsets
// or the entry count need it. The zip is written under a temporary name,
// synced, and only then renamed to its final name, so a half-written zip
// never stands under that name. Runs on the calling thread (a thread of its
// own writes the zip out meanwhile); none throws.

#include <cstdint>
#include <functional>
#include <string>

namespace fw {

namespace zipdetail {
class ZipOutput;
}

// Called after each file with the number of files added so far; false cancels.
using ZipAddProgressFn = std::function<bool(std::int32_t filesAdded)>;

// One zip creation.
struct ZipWriteContext {
  explicit ZipWriteContext(const ZipAddProgressFn& progressFn) : progress(progressFn) {}

  zipdetail::ZipOutput* output = nullptr;  // the zip being written
  std::wstring rootFolder;                 // normalised source folder; entry names are relative to it
  const ZipAddProgressFn& progress;
  std::int32_t filesAdded = 0;
  std::wstring error;            // first failure, empty while all goes well
  std::string centralDirectory;  // the records of the entries written so far
  std::uint64_t entriesWritten = 0;
};

// Writes everything below sourceFolder into zipPath: folder entries ending
// with "/" before their contents, file entries stored, in listing order depth
// first, Unix modes and modification times kept. Symbolic links and special
// files are skipped, never followed. A missing source folder gives a valid
// empty zip.
//
// The zip is never more readable than what it holds. Where files have
// permission bits (Linux) it is created, under its temporary name already,
// with read and write for its owner, and read for the group or for others
// only when every folder of the source grants that class read and search and
// every file grants it read (for the group: and everything belongs to the
// group the zip gets): a 0755 tree of 0644 files gives 0644, a 0700 folder or
// a 0600 file anywhere gives 0600. A zip folder that is missing is made with
// the source folder's read and search bits and full access for the owner,
// never group or other write (0700 | (source & 0055)); an existing one is
// left as it is, the zip's own mode protecting its content. The names of a
// zip written on Linux are the file system's bytes, marked as such (see
// ZipEntryName), so a name that is not valid UTF-8 comes back exactly. On
// Windows the zip and its folder take the access their parent passes on, as
// the installation did. On failure ("Failed to create folder: ", "Cannot create zip
// file: ", "Failed to add file: ", "Failed to add folder: ", "Cancelled",
// "Failed to finish zip file: ") nothing new stands at zipPath.
bool CreateZipFromFolder(const std::wstring& sourceFolder, const std::wstring& zipPath, std::wstring& error,
                         const ZipAddProgressFn& progress = {});

// Writes everything below folder (context.rootFolder or a folder below it)
// into the zip being written, calling the progress after each file; a folder
// that cannot be listed adds nothing. False with context.error set on failure.
bool AddFolderToZip(ZipWriteContext& context, const std::wstring& folder);

}  // namespace fw
