// Zip creation on Windows: the folder tree is walked depth first in listing
// order and every file is copied into the zip as it is met, its CRC computed
// on the way; a thread of the output writes the zip out meanwhile. Junctions
// and links are skipped, never followed. Windows files have no Unix modes:
// folders are stored 0755, files 0644, read-only files 0444.

#include <windows.h>
#include <zip.h>
#include <zlib.h>

#include <string_view>

#include "archive/stored_zip_format.h"
#include "archive/zip_output.h"
#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "common/file_system.h"
#include "common/handles_win.h"
#include "common/long_path_win.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/temp_name.h"
#include "common/text.h"

namespace fw {
namespace {

constexpr std::uint32_t kFolderMode = 040755;
constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint32_t kReadOnlyFileMode = 0100444;

std::int64_t UnixTime(const FILETIME& time) {
  const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL;
}

bool WriteFailed(ZipWriteContext& context) {
  const std::uint32_t code = context.output->WriteError();
  if (code == 0) return false;
  context.error = L"Failed to finish zip file: " + SystemErrorText(code);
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

void AddFolderEntry(ZipWriteContext& context, const std::string& entryName, const WIN32_FIND_DATAW& found) {
  zipdetail::StoredEntry entry;
  entry.name = entryName + "/";
  entry.isFolder = true;
  entry.unixMode = kFolderMode;
  entry.modifiedTime = UnixTime(found.ftLastWriteTime);
  entry.offset = context.output->Offset();
  zipdetail::LocalHeaderFields fields;
  context.output->Append(zipdetail::LocalHeader(entry, fields));
  AddEntryRecords(context, entry);
}

// Copies one open file into the zip: header, data with its CRC, then the
// header's CRC and sizes filled in.
bool AddFileEntry(ZipWriteContext& context, HANDLE file, const std::wstring& path,
                  const std::string& entryName, const BY_HANDLE_FILE_INFORMATION& info) {
  zipdetail::ZipOutput& output = *context.output;
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  zipdetail::StoredEntry entry;
  entry.name = entryName;
  entry.unixMode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? kReadOnlyFileMode : kFileMode;
  entry.modifiedTime = UnixTime(info.ftLastWriteTime);
  entry.offset = output.Offset();
  entry.zip64Local = size >= zipdetail::kZip32Limit;
  zipdetail::LocalHeaderFields fields;
  output.Append(zipdetail::LocalHeader(entry, fields));

  uLong crc = crc32_z(0, nullptr, 0);
  std::uint64_t copied = 0;
  for (;;) {
    const std::span<char> room = output.Room();
    DWORD got = 0;
    const DWORD want = room.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(room.size());
    if (!ReadFile(file, room.data(), want, &got, nullptr)) {
      return FailFile(context, path, SystemErrorText(LastSystemError()));
    }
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

bool AddListedFile(ZipWriteContext& context, const std::wstring& path, const std::string& entryName) {
  // Others may read the file meanwhile; a link standing here since the
  // listing is opened itself, not its target.
  const UniqueHandle file(CreateFileW(LongPath(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.IsValid()) {
    const DWORD code = GetLastError();
    // Gone since it was listed: nothing to save.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    return FailFile(context, path, SystemErrorText(code));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.Get(), &info)) {
    return FailFile(context, path, SystemErrorText(LastSystemError()));
  }
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  if (!AddFileEntry(context, file.Get(), path, entryName, info)) return false;
  if (WriteFailed(context)) return false;
  ++context.filesAdded;
  if (context.progress && !context.progress(context.filesAdded)) {
    context.error = L"Cancelled";
    return false;
  }
  return true;
}

// prefix is the folder's entry name with a trailing "/" (empty for the source folder).
bool AddFolderAt(ZipWriteContext& context, const std::wstring& folder, const std::string& prefix) {
  WIN32_FIND_DATAW found{};
  const UniqueFindHandle listing(FindFirstFileW(LongPath(JoinPath(folder, L"*")).c_str(), &found));
  if (!listing.IsValid()) return true;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    // Leftovers of an interrupted write are not part of the installation.
    if (IsTemporaryName(name)) continue;
    // Links are never followed.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    const std::wstring path = JoinPath(folder, found.cFileName);
    const std::string entryName = prefix + WideToUtf8(found.cFileName);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      AddFolderEntry(context, entryName, found);
      if (WriteFailed(context)) return false;
      if (!AddFolderAt(context, path, entryName + "/")) return false;
    } else if (!AddListedFile(context, path, entryName)) {
      return false;
    }
  } while (FindNextFileW(listing.Get(), &found));
  return true;
}

}  // namespace

bool AddFolderToZip(ZipWriteContext& context, const std::wstring& folder) {
  const std::wstring root = context.rootFolder;
  const std::wstring path = NormalizePath(folder);
  if (root.empty() || path.empty() || !context.output) return true;
  std::wstring prefix;
  if (path != root) {
    const std::size_t skip = root.back() == L'\\' ? root.size() : root.size() + 1;
    if (path.size() <= skip || path.compare(0, root.size(), root) != 0) return true;
    prefix = path.substr(skip);
    for (wchar_t& c : prefix) {
      if (c == L'\\') c = L'/';
    }
    prefix += L"/";
    // The source folder itself may be reached through a link; nothing below it is.
    const DWORD attributes = GetFileAttributesW(LongPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  }
  return AddFolderAt(context, path, WideToUtf8(prefix));
}

bool CreateZipFromFolder(const std::wstring& sourceFolder, const std::wstring& zipPath, std::wstring& error,
                         const ZipAddProgressFn& progress) {
  const std::wstring parent = GetParentFolder(zipPath);
  if (!parent.empty() && !CreateFolderTree(parent)) {
    error = L"Failed to create folder: " + parent;
    return false;
  }
  zipdetail::ZipOutput output;
  std::uint32_t code = 0;
  if (!output.Create(WideToUtf8(NormalizePath(zipPath)), zipdetail::ZipFileMode{}, code)) {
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
  output.Append(
      zipdetail::EndRecords(context.entriesWritten, centralOffset, context.centralDirectory.size()));
  bool writeFailed = false;
  if (!output.Finish(code, writeFailed)) {
    error = L"Failed to finish zip file: " + SystemErrorText(code);
    return false;
  }
  return true;
}

}  // namespace fw
