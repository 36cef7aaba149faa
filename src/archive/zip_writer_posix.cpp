// Zip creation on POSIX: the source tree listed and read through descriptors,
// every folder below the source opened with O_NOFOLLOW, and the mode the zip
// gets from who may read the whole source.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "archive/stored_zip_format.h"
#include "archive/zip_source.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/temp_name.h"
#include "common/text.h"
#include "common/unique_fd_posix.h"

namespace fw::zipdetail {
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

std::string JoinBytes(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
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
ZipFileMode ZipModeFor(const SourceAccess& access, const std::wstring& zipFolder) {
  ZipFileMode mode;
  struct stat folder {};
  const bool known = ::stat(WideToSystemBytes(zipFolder.empty() ? L"." : zipFolder).c_str(), &folder) == 0;
  const gid_t newFileGroup = known && (folder.st_mode & S_ISGID) ? folder.st_gid : ::getegid();
  const bool groupReads = access.groupReads && known && access.group == newFileGroup;
  mode.bits = S_IRUSR | S_IWUSR | (groupReads ? S_IRGRP : 0) | (access.othersRead ? S_IROTH : 0);
  if (groupReads) mode.groupId = newFileGroup;
  return mode;
}

}  // namespace

struct SourceFile::State {
  UniqueFd fd;
};

SourceFile::SourceFile() : state_(std::make_unique<State>()) {}
SourceFile::~SourceFile() = default;

bool SourceFile::Read(std::span<char> room, std::size_t& got, std::wstring& reason) {
  for (;;) {
    const ssize_t n = ::read(state_->fd.Get(), room.data(), room.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = LibzipText(ZIP_ER_READ, errno);
      return false;
    }
    got = static_cast<std::size_t>(n);
    return true;
  }
}

// Works on the bytes of file names, so a name that is not valid UTF-8 is
// still read back by the name it has on disk.
struct SourceFolder::State {
  std::unique_ptr<DIR, DirCloser> listing;
  int fd = -1;       // the listing's descriptor
  std::string path;  // the folder's bytes
};

SourceFolder::SourceFolder() : state_(std::make_unique<State>()) {}
SourceFolder::~SourceFolder() = default;

std::unique_ptr<SourceFolder> SourceFolder::Open(const std::wstring& root, const std::wstring& folder,
                                                 std::string& prefix) {
  const std::string rootBytes = WideToSystemBytes(root);
  const std::string path = WideToSystemBytes(folder);
  if (rootBytes.empty() || path.empty()) return nullptr;
  prefix.clear();
  if (path != rootBytes) {
    const std::size_t skip = rootBytes.back() == '/' ? rootBytes.size() : rootBytes.size() + 1;
    if (path.size() <= skip || path.compare(0, rootBytes.size(), rootBytes) != 0) return nullptr;
    prefix = path.substr(skip) + "/";
  }
  // The source folder itself may be reached through a link; nothing below it is.
  UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (path == rootBytes ? 0 : O_NOFOLLOW)));
  if (!fd.IsValid()) return nullptr;
  std::unique_ptr<SourceFolder> opened(new SourceFolder());
  opened->state_->listing.reset(::fdopendir(fd.Get()));
  if (!opened->state_->listing) return nullptr;
  static_cast<void>(fd.Release());  // the listing owns it now
  opened->state_->fd = ::dirfd(opened->state_->listing.get());
  opened->state_->path = path;
  return opened;
}

bool SourceFolder::Next(SourceItem& item) {
  while (const dirent* listed = ::readdir(state_->listing.get())) {
    const std::string_view name = listed->d_name;
    if (name == "." || name == "..") continue;
    // Leftovers of an interrupted write are not part of the installation.
    if (IsTemporaryNameUtf8(name)) continue;
    unsigned char type = listed->d_type;
    struct stat info {};
    if (type == DT_UNKNOWN || type == DT_DIR) {
      // Gone since it was listed: nothing to save.
      if (::fstatat(state_->fd, listed->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    // Links are never followed; pipes, sockets and devices have no content to keep.
    if (type != DT_REG && type != DT_DIR) continue;
    item.name = listed->d_name;
    item.isFolder = type == DT_DIR;
    item.unixMode = info.st_mode;
    item.modifiedTime = info.st_mtime;
    return true;
  }
  return false;
}

std::unique_ptr<SourceFolder> SourceFolder::OpenFolder(const SourceItem& item) const {
  UniqueFd fd(::openat(state_->fd, item.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.IsValid()) return nullptr;
  std::unique_ptr<SourceFolder> opened(new SourceFolder());
  opened->state_->listing.reset(::fdopendir(fd.Get()));
  if (!opened->state_->listing) return nullptr;
  static_cast<void>(fd.Release());
  opened->state_->fd = ::dirfd(opened->state_->listing.get());
  opened->state_->path = JoinBytes(state_->path, item.name);
  return opened;
}

SourceOpen SourceFolder::OpenFile(const SourceItem& item, SourceFile& file, std::wstring& reason) const {
  UniqueFd& fd = file.state_->fd;
  fd = UniqueFd(::openat(state_->fd, item.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.IsValid()) {
    if (errno == ENOENT) return SourceOpen::Gone;
    reason = LibzipText(ZIP_ER_OPEN, errno);
    return SourceOpen::Failed;
  }
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) {
    reason = LibzipText(ZIP_ER_READ, errno);
    return SourceOpen::Failed;
  }
  if (!S_ISREG(info.st_mode)) return SourceOpen::Gone;
  if (info.st_size >= kSequentialHintBytes) ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  file.size = static_cast<std::uint64_t>(info.st_size);
  file.unixMode = info.st_mode;
  file.modifiedTime = info.st_mtime;
  return SourceOpen::Opened;
}

std::wstring SourceFolder::PathOf(const SourceItem& item) const {
  return SystemBytesToWide(JoinBytes(state_->path, item.name));
}

bool PrepareZipPlace(const std::wstring& sourceFolder, const std::wstring& zipFolder, ZipFileMode& mode) {
  const SourceAccess access = ReadSourceAccess(WideToSystemBytes(NormalizePath(sourceFolder)));
  if (!zipFolder.empty() && !CreateZipFolder(zipFolder, access)) return false;
  mode = ZipModeFor(access, zipFolder);
  return true;
}

std::wstring OutputErrorText(std::uint32_t code) { return LibzipText(ZIP_ER_WRITE, static_cast<int>(code)); }

std::string_view ZipComment() { return kSystemBytesNamesComment; }

}  // namespace fw::zipdetail
