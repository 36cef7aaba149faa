// Zip creation: the folder tree is walked depth first in listing order and
// every file is copied into the zip as it is met, its CRC computed on the
// way; a thread of the output writes the zip out meanwhile.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "archive/stored_zip_format.h"
#include "archive/zip_output.h"
#include "archive/zip_writer.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/temp_name.h"
#include "common/text.h"
#include "common/unique_fd_posix.h"

namespace fw {
namespace {

// Above this size the kernel is told the file is read once, front to back.
constexpr off_t kSequentialHintBytes = 4 * 1024 * 1024;

// libzip's wording of a failure, so that texts read as they always have.
std::wstring LibzipText(int zipCode, int systemCode) {
  zip_error_t error;
  zip_error_init(&error);
  zip_error_set(&error, zipCode, systemCode);
  std::wstring text = Utf8ToWide(zip_error_strerror(&error));
  zip_error_fini(&error);
  return text;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::string JoinBytes(const std::string& folder, const char* name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool WriteFailed(ZipWriteContext& context) {
  const std::uint32_t code = context.output->WriteError();
  if (code == 0) return false;
  context.error = L"Failed to finish zip file: " + LibzipText(ZIP_ER_WRITE, static_cast<int>(code));
  return true;
}

bool FailFile(ZipWriteContext& context, const std::string& path, int zipCode, int systemCode) {
  context.error =
      L"Failed to add file: " + SystemBytesToWide(path) + L" - " + LibzipText(zipCode, systemCode);
  return false;
}

void AddEntryRecords(ZipWriteContext& context, const zipdetail::StoredEntry& entry) {
  zipdetail::AppendCentralRecord(context.centralDirectory, entry);
  ++context.entriesWritten;
}

void AddFolderEntry(ZipWriteContext& context, const std::string& entryName, const struct stat& info) {
  zipdetail::StoredEntry entry;
  entry.name = entryName + "/";
  entry.isFolder = true;
  entry.unixMode = info.st_mode;
  entry.modifiedTime = info.st_mtime;
  entry.offset = context.output->Offset();
  zipdetail::LocalHeaderFields fields;
  context.output->Append(zipdetail::LocalHeader(entry, fields));
  AddEntryRecords(context, entry);
}

// Copies one open file into the zip: header, data with its CRC, then the
// header's CRC and sizes filled in.
bool AddFileEntry(ZipWriteContext& context, int fd, const std::string& path, const std::string& entryName,
                  const struct stat& info) {
  zipdetail::ZipOutput& output = *context.output;
  if (info.st_size >= kSequentialHintBytes) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  zipdetail::StoredEntry entry;
  entry.name = entryName;
  entry.unixMode = info.st_mode;
  entry.modifiedTime = info.st_mtime;
  entry.offset = output.Offset();
  entry.zip64Local = static_cast<std::uint64_t>(info.st_size) >= zipdetail::kZip32Limit;
  zipdetail::LocalHeaderFields fields;
  output.Append(zipdetail::LocalHeader(entry, fields));

  uLong crc = crc32_z(0, nullptr, 0);
  std::uint64_t copied = 0;
  for (;;) {
    const std::span<char> room = output.Room();
    const ssize_t got = ::read(fd, room.data(), room.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FailFile(context, path, ZIP_ER_READ, errno);
    if (got == 0) break;
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(room.data()), static_cast<z_size_t>(got));
    output.Commit(static_cast<std::size_t>(got));
    copied += static_cast<std::uint64_t>(got);
  }
  // The header's layout was chosen by the size the file had when it was
  // opened; a file that crossed the 4 GiB mark while read does not fit it.
  if ((copied >= zipdetail::kZip32Limit) != entry.zip64Local) {
    return FailFile(context, path, ZIP_ER_CHANGED, 0);
  }
  entry.crc = static_cast<std::uint32_t>(crc);
  entry.size = copied;
  output.Patch(entry.offset + fields.crcAt, zipdetail::CrcBytes(entry.crc));
  output.Patch(entry.offset + fields.sizesAt, zipdetail::SizeBytes(fields, copied));
  AddEntryRecords(context, entry);
  return true;
}

// Opens a listed file without following a link; a file gone since it was
// listed, or no longer a regular file, is skipped (fd stays invalid).
bool OpenListedFile(ZipWriteContext& context, int folderFd, const char* name, const std::string& path,
                    UniqueFd& fd, struct stat& info) {
  fd = UniqueFd(::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.IsValid()) {
    if (errno == ENOENT) return true;
    return FailFile(context, path, ZIP_ER_OPEN, errno);
  }
  if (::fstat(fd.Get(), &info) != 0) return FailFile(context, path, ZIP_ER_READ, errno);
  if (!S_ISREG(info.st_mode)) fd.Reset();
  return true;
}

bool AddListedFile(ZipWriteContext& context, int folderFd, const char* name, const std::string& path,
                   const std::string& entryName) {
  UniqueFd fd;
  struct stat info {};
  if (!OpenListedFile(context, folderFd, name, path, fd, info)) return false;
  if (!fd.IsValid()) return true;
  if (!AddFileEntry(context, fd.Get(), path, entryName, info)) return false;
  if (WriteFailed(context)) return false;
  ++context.filesAdded;
  if (context.progress && !context.progress(context.filesAdded)) {
    context.error = L"Cancelled";
    return false;
  }
  return true;
}

// Works on the bytes of file names, so a name that is not valid UTF-8 is
// still read back by the name it has on disk. prefix is the folder's entry
// name with a trailing "/" (empty for the source folder).
bool AddFolderBytes(ZipWriteContext& context, UniqueFd folderFd, const std::string& folder,
                    const std::string& prefix) {
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(folderFd.Get()));
  if (!listing) return true;
  static_cast<void>(folderFd.Release());  // the listing owns it now
  const int listedFd = ::dirfd(listing.get());
  while (const dirent* item = ::readdir(listing.get())) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    // Leftovers of an interrupted write are not part of the installation.
    if (IsTemporaryNameUtf8(name)) continue;
    const std::string path = JoinBytes(folder, item->d_name);
    const std::string entryName = prefix + item->d_name;
    unsigned char type = item->d_type;
    struct stat info {};
    if (type == DT_UNKNOWN || type == DT_DIR) {
      // Gone since it was listed: nothing to save.
      if (::fstatat(listedFd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    if (type == DT_REG) {
      if (!AddListedFile(context, listedFd, item->d_name, path, entryName)) return false;
    } else if (type == DT_DIR) {
      AddFolderEntry(context, entryName, info);
      if (WriteFailed(context)) return false;
      UniqueFd sub(::openat(listedFd, item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.IsValid() && !AddFolderBytes(context, std::move(sub), path, entryName + "/")) return false;
    }
    // Links are never followed; pipes, sockets and devices have no content to keep.
  }
  return true;
}

// Who besides the owner may read everything the source holds. A class
// (group, others) keeps read only while every folder grants it read and
// search and every file read; the group keeps it only while everything
// belongs to one group. Links are not followed, as the backup follows none.
struct SourceAccess {
  bool groupReads = true;
  bool othersRead = true;
  std::optional<gid_t> group;
  unsigned rootMode = 0700;  // the source folder's own permission bits

  bool AnyoneElse() const { return groupReads || othersRead; }
  void Take(const struct stat& info) {
    const bool folder = S_ISDIR(info.st_mode);
    const mode_t groupNeeds = folder ? (S_IRGRP | S_IXGRP) : S_IRGRP;
    const mode_t othersNeed = folder ? (S_IROTH | S_IXOTH) : S_IROTH;
    if ((info.st_mode & groupNeeds) != groupNeeds || (group && *group != info.st_gid)) groupReads = false;
    if ((info.st_mode & othersNeed) != othersNeed) othersRead = false;
    group = info.st_gid;
  }
};

void ScanFolderAccess(UniqueFd folderFd, SourceAccess& access) {
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(folderFd.Get()));
  if (!listing) return;
  static_cast<void>(folderFd.Release());
  const int listedFd = ::dirfd(listing.get());
  while (const dirent* item = ::readdir(listing.get())) {
    if (!access.AnyoneElse()) return;  // nothing left to learn
    const std::string_view name = item->d_name;
    if (name == "." || name == ".." || IsTemporaryNameUtf8(name)) continue;
    struct stat info {};
    if (::fstatat(listedFd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) continue;
    access.Take(info);
    if (S_ISDIR(info.st_mode)) {
      UniqueFd sub(::openat(listedFd, item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.IsValid()) ScanFolderAccess(std::move(sub), access);
    }
  }
}

// A source that cannot be read counts as the owner's alone.
SourceAccess ReadSourceAccess(const std::string& root) {
  SourceAccess access;
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (!fd.IsValid() || ::fstat(fd.Get(), &info) != 0) {
    access.groupReads = access.othersRead = false;
    return access;
  }
  access.rootMode = info.st_mode & 07777;
  access.Take(info);
  ScanFolderAccess(std::move(fd), access);
  return access;
}

// A missing zip folder is made with the source folder's read and search bits
// (never write for group or others); its missing parents as usual.
bool CreateZipFolder(const std::wstring& folder, const SourceAccess& access) {
  if (FolderExists(folder)) return true;
  const std::wstring above = GetParentFolder(folder);
  if (!above.empty() && above != folder && !CreateFolderTree(above)) return false;
  const mode_t mode = S_IRWXU | (access.rootMode & 0055);
  if (::mkdir(WideToSystemBytes(folder).c_str(), mode) != 0 && errno != EEXIST) return false;
  return FolderExists(folder);
}

// The zip's mode: read and write for the owner; read for group and others
// only as far as they can read the whole source. The group bits are meant for
// the group the new file takes from its folder.
zipdetail::ZipFileMode ZipModeFor(const SourceAccess& access, const std::wstring& zipFolder) {
  zipdetail::ZipFileMode mode;
  struct stat folder {};
  const bool known = ::stat(WideToSystemBytes(zipFolder.empty() ? L"." : zipFolder).c_str(), &folder) == 0;
  const gid_t newFileGroup = known && (folder.st_mode & S_ISGID) ? folder.st_gid : ::getegid();
  const bool groupReads = access.groupReads && known && access.group == newFileGroup;
  mode.bits = S_IRUSR | S_IWUSR | (groupReads ? S_IRGRP : 0) | (access.othersRead ? S_IROTH : 0);
  if (groupReads) mode.groupId = newFileGroup;
  return mode;
}

}  // namespace

bool AddFolderToZip(ZipWriteContext& context, const std::wstring& folder) {
  const std::string root = WideToSystemBytes(context.rootFolder);
  const std::string path = WideToSystemBytes(folder);
  if (root.empty() || path.empty() || !context.output) return true;
  std::string prefix;
  if (path != root) {
    const std::size_t skip = root.back() == '/' ? root.size() : root.size() + 1;
    if (path.size() <= skip || path.compare(0, root.size(), root) != 0) return true;
    prefix = path.substr(skip) + "/";
  }
  // The source folder itself may be reached through a link; nothing below it is.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (path == root ? 0 : O_NOFOLLOW)));
  if (!fd.IsValid()) return true;
  return AddFolderBytes(context, std::move(fd), path, prefix);
}

bool CreateZipFromFolder(const std::wstring& sourceFolder, const std::wstring& zipPath, std::wstring& error,
                         const ZipAddProgressFn& progress) {
  const SourceAccess access = ReadSourceAccess(WideToSystemBytes(NormalizePath(sourceFolder)));
  const std::wstring parent = GetParentFolder(zipPath);
  if (!parent.empty() && !CreateZipFolder(parent, access)) {
    error = L"Failed to create folder: " + parent;
    return false;
  }
  zipdetail::ZipOutput output;
  std::uint32_t code = 0;
  if (!output.Create(WideToSystemBytes(NormalizePath(zipPath)), ZipModeFor(access, parent), code)) {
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
                                      zipdetail::kSystemBytesNamesComment));
  bool writeFailed = false;
  if (!output.Finish(code, writeFailed)) {
    error = L"Failed to finish zip file: " +
            (writeFailed ? LibzipText(ZIP_ER_WRITE, static_cast<int>(code)) : SystemErrorText(code));
    return false;
  }
  return true;
}

}  // namespace fw
