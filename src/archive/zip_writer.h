#pragma once
// Writing a folder tree into a new zip (the backup before an update). Files
// are stored without compression and streamed from disk, never loaded whole;
// Zip64 is used where sizes, offsets or the entry count need it. The zip is
// written under a temporary name and only renamed to its final name when it
// is complete, so a half-written zip never stands under that name. Runs on
// the calling thread; none throws.

#include <cstdint>
#include <functional>
#include <string>

struct zip;

namespace fw {

// Called after each file with the number of files added so far; false cancels.
using ZipAddProgressFn = std::function<bool(std::int32_t filesAdded)>;

// One zip creation.
struct ZipWriteContext {
  explicit ZipWriteContext(const ZipAddProgressFn& progressFn) : progress(progressFn) {}

  zip* archive = nullptr;
  std::wstring rootFolder;  // normalised source folder; entry names are relative to it
  const ZipAddProgressFn& progress;
  std::int32_t filesAdded = 0;
  std::wstring error;              // first failure, empty while all goes well
  std::int64_t entriesQueued = 0;  // files and folder entries listed so far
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

// Lists folder (below context.rootFolder) into the open archive; a folder that
// cannot be listed adds nothing. The files themselves are read, and the
// progress called, when the archive is finished. False with context.error set
// on failure.
bool AddFolderToZip(ZipWriteContext& context, const std::wstring& folder);

}  // namespace fw
