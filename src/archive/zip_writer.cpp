// Zip creation: the folder tree is walked depth first in listing order and
// every file is copied into the zip as it is met, its CRC computed on the
// way; a thread of the output writes the zip out meanwhile. Each system only
// lists and reads the tree (zip_source.h).

#include "archive/zip_writer.h"

#include <zip.h>
#include <zlib.h>

#include <memory>

#include "archive/stored_zip_format.h"
#include "archive/zip_extract.h"
#include "archive/zip_output.h"
#include "archive/zip_reader.h"
#include "archive/zip_source.h"
#include "common/paths.h"
#include "common/system_error.h"

namespace fw {
namespace {

bool WriteFailed(ZipWriteContext& context) {
  const std::uint32_t code = context.output->WriteError();
  if (code == 0) return false;
  context.error = L"Failed to finish zip file: " + zipdetail::OutputErrorText(code);
  return true;
}

bool FailFile(ZipWriteContext& context, const std::wstring& path, const std::wstring& reason) {
  context.error = L"Failed to add file: " + path + L" - " + reason;
  return false;
}

void AddEntryRecords(ZipWriteContext& context, const zipdetail::StoredEntry& entry) {
  zipdetail::AppendCentralRecord(context.centralDirectory, entry);
  ++context.entriesWritten;
}

void AddFolderEntry(ZipWriteContext& context, const std::string& entryName,
                    const zipdetail::SourceItem& item) {
  zipdetail::StoredEntry entry;
  entry.name = entryName + "/";
  entry.isFolder = true;
  entry.unixMode = item.unixMode;
  entry.modifiedTime = item.modifiedTime;
  entry.offset = context.output->Offset();
  zipdetail::LocalHeaderFields fields;
  context.output->Append(zipdetail::LocalHeader(entry, fields));
  AddEntryRecords(context, entry);
}

// Copies one open file into the zip: header, data with its CRC, then the
// header's CRC and sizes filled in.
bool AddFileEntry(ZipWriteContext& context, zipdetail::SourceFile& file, const std::wstring& path,
                  const std::string& entryName) {
  zipdetail::ZipOutput& output = *context.output;
  zipdetail::StoredEntry entry;
  entry.name = entryName;
  entry.unixMode = file.unixMode;
  entry.modifiedTime = file.modifiedTime;
  entry.offset = output.Offset();
  entry.zip64Local = file.size >= zipdetail::kZip32Limit;
  zipdetail::LocalHeaderFields fields;
  output.Append(zipdetail::LocalHeader(entry, fields));

  uLong crc = crc32_z(0, nullptr, 0);
  std::uint64_t copied = 0;
  for (;;) {
    const std::span<char> room = output.Room();
    std::size_t got = 0;
    std::wstring reason;
    if (!file.Read(room, got, reason)) return FailFile(context, path, reason);
    if (got == 0) break;
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(room.data()), static_cast<z_size_t>(got));
    output.Commit(got);
    copied += got;
  }
  // The header's layout was chosen by the size the file had when it was
  // opened; a file that crossed the 4 GiB mark while read does not fit it.
  if ((copied >= zipdetail::kZip32Limit) != entry.zip64Local) {
    return FailFile(context, path, ZipErrorCodeText(ZIP_ER_CHANGED));
  }
  entry.crc = static_cast<std::uint32_t>(crc);
  entry.size = copied;
  output.Patch(entry.offset + fields.crcAt, zipdetail::CrcBytes(entry.crc));
  output.Patch(entry.offset + fields.sizesAt, zipdetail::SizeBytes(fields, copied));
  AddEntryRecords(context, entry);
  return true;
}

bool AddListedFile(ZipWriteContext& context, const zipdetail::SourceFolder& folder,
                   const zipdetail::SourceItem& item, const std::string& entryName) {
  const std::wstring path = folder.PathOf(item);
  zipdetail::SourceFile file;
  std::wstring reason;
  switch (folder.OpenFile(item, file, reason)) {
    case zipdetail::SourceOpen::Gone:
      return true;  // nothing to save
    case zipdetail::SourceOpen::Failed:
      return FailFile(context, path, reason);
    case zipdetail::SourceOpen::Opened:
      break;
  }
  if (!AddFileEntry(context, file, path, entryName)) return false;
  if (WriteFailed(context)) return false;
  ++context.filesAdded;
  if (context.progress && !context.progress(context.filesAdded)) {
    context.error = L"Cancelled";
    return false;
  }
  return true;
}

// prefix is the folder's entry name with a trailing "/" (empty for the source folder).
bool AddFolderItems(ZipWriteContext& context, zipdetail::SourceFolder& folder, const std::string& prefix) {
  zipdetail::SourceItem item;
  while (folder.Next(item)) {
    const std::string entryName = prefix + item.name;
    if (!item.isFolder) {
      if (!AddListedFile(context, folder, item, entryName)) return false;
      continue;
    }
    AddFolderEntry(context, entryName, item);
    if (WriteFailed(context)) return false;
    const std::unique_ptr<zipdetail::SourceFolder> sub = folder.OpenFolder(item);
    if (sub && !AddFolderItems(context, *sub, entryName + "/")) return false;
  }
  return true;
}

}  // namespace

bool AddFolderToZip(ZipWriteContext& context, const std::wstring& folder) {
  if (context.rootFolder.empty() || folder.empty() || !context.output) return true;
  std::string prefix;
  const std::unique_ptr<zipdetail::SourceFolder> listing =
      zipdetail::SourceFolder::Open(context.rootFolder, folder, prefix);
  return !listing || AddFolderItems(context, *listing, prefix);
}

bool CreateZipFromFolder(const std::wstring& sourceFolder, const std::wstring& zipPath, std::wstring& error,
                         const ZipAddProgressFn& progress) {
  const std::wstring parent = GetParentFolder(zipPath);
  zipdetail::ZipFileMode mode;
  if (!zipdetail::PrepareZipPlace(sourceFolder, parent, mode)) {
    error = L"Failed to create folder: " + parent;
    return false;
  }
  zipdetail::ZipOutput output;
  std::uint32_t code = 0;
  if (!output.Create(zipdetail::NativeName(NormalizePath(zipPath)), mode, code)) {
    error = L"Cannot create zip file: " + zipPath + L" - " + SystemErrorText(code);
    return false;
  }
  ZipWriteContext context(progress);
  context.output = &output;
  context.rootFolder = NormalizePath(sourceFolder);
  if (!AddFolderToZip(context, context.rootFolder)) {
    output.Discard();  // a zip that stood at the final name before is left as it was
    error = context.error;
    return false;
  }
  const std::uint64_t centralOffset = output.Offset();
  output.Append(context.centralDirectory);
  output.Append(zipdetail::EndRecords(context.entriesWritten, centralOffset, context.centralDirectory.size(),
                                      zipdetail::ZipComment()));
  bool writeFailed = false;
  if (!output.Finish(code, writeFailed)) {
    error = L"Failed to finish zip file: " +
            (writeFailed ? zipdetail::OutputErrorText(code) : SystemErrorText(code));
    return false;
  }
  return true;
}

}  // namespace fw
