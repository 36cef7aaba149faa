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
// empty zip. On failure ("Failed to create folder: ", "Cannot create zip
// file: ", "Failed to add file: ", "Failed to add folder: ", "Cancelled",
// "Failed to finish zip file: ") nothing new stands at zipPath.
bool CreateZipFromFolder(const std::wstring& sourceFolder, const std::wstring& zipPath, std::wstring& error,
                         const ZipAddProgressFn& progress = {});

// Writes everything below folder (context.rootFolder or a folder below it)
// into the zip being written, calling the progress after each file; a folder
// that cannot be listed adds nothing. False with context.error set on failure.
bool AddFolderToZip(ZipWriteContext& context, const std::wstring& folder);

}  // namespace fw
