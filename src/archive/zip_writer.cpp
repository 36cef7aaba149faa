// Zip creation over libzip. Folders are listed first (AddFolderToZip) and the
// files are streamed in when the archive is finished; libzip writes the
// archive under a temporary name beside the zip and renames it at the end.

#include "archive/zip_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <memory>

#include "archive/zip_reader.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/temp_name.h"
#include "common/text.h"
#include "common/unique_fd.h"

namespace fw {
namespace {

constexpr std::uint16_t kExtendedTimestampId = 0x5455;
constexpr std::uint32_t kDosDirectoryAttribute = 0x10;
constexpr std::uint32_t kDosReadOnlyAttribute = 0x01;

// One file waiting to be read into the archive; libzip owns it through the
// source and hands it back with ZIP_SOURCE_FREE.
struct FileSource {
  ZipWriteContext* context = nullptr;
  std::string path;
  std::uint64_t size = 0;
  time_t modifiedTime = 0;
  UniqueFd fd;
  zip_error_t error{};
  bool counted = false;

  zip_int64_t Fail(int zipCode, int systemCode) {
    zip_error_set(&error, zipCode, systemCode);
    if (context->error.empty()) {
      context->error =
          L"Failed to add file: " + Utf8ToWide(path) + L" - " + Utf8ToWide(zip_error_strerror(&error));
    }
    return -1;
  }

  zip_int64_t Read(void* data, zip_uint64_t length) {
    ssize_t got;
    do {
      got = ::read(fd.Get(), data, length);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return Fail(ZIP_ER_READ, errno);
    if (got == 0 && !counted) {
      counted = true;
      ++context->filesAdded;
      if (context->progress && !context->progress(context->filesAdded)) {
        if (context->error.empty()) context->error = L"Cancelled";
        zip_error_set(&error, ZIP_ER_CANCELLED, 0);
        return -1;
      }
    }
    return got;
  }
};

zip_int64_t FileSourceCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<FileSource*>(userdata);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      // Never follow a link that replaced the file after it was listed.
      source->fd = UniqueFd(::open(source->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      return source->fd.IsValid() ? 0 : source->Fail(ZIP_ER_OPEN, errno);
    case ZIP_SOURCE_READ:
      return source->Read(data, length);
    case ZIP_SOURCE_CLOSE:
      source->fd.Reset();
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
      if (!stat) return -1;
      zip_stat_init(stat);
      stat->size = source->size;
      stat->mtime = source->modifiedTime;
      stat->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(*stat);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source->error);
      std::unique_ptr<FileSource>{source}.reset();
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE;
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

std::string JoinBytes(const std::string& folder, const char* name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Unix type and permission bits, a DOS folder or read-only bit for tools
// that only read those, the local DOS time and the exact UTC time.
bool SetEntryMetadata(zip_t* archive, zip_uint64_t index, const struct stat& info) {
  std::uint32_t attributes = static_cast<std::uint32_t>(info.st_mode & (S_IFMT | 07777)) << 16;
  if (S_ISDIR(info.st_mode)) attributes |= kDosDirectoryAttribute;
  if ((info.st_mode & S_IWUSR) == 0) attributes |= kDosReadOnlyAttribute;
  if (zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, attributes) != 0) return false;
  if (zip_file_set_mtime(archive, index, info.st_mtime, 0) != 0) return false;
  if (info.st_mtime < INT32_MIN || info.st_mtime > INT32_MAX) return true;
  const auto seconds = static_cast<std::uint32_t>(info.st_mtime);
  const std::array<zip_uint8_t, 5> field = {
      0x01, static_cast<zip_uint8_t>(seconds), static_cast<zip_uint8_t>(seconds >> 8),
      static_cast<zip_uint8_t>(seconds >> 16), static_cast<zip_uint8_t>(seconds >> 24)};
  return zip_file_extra_field_set(archive, index, kExtendedTimestampId, ZIP_EXTRA_FIELD_NEW, field.data(),
                                  field.size(), ZIP_FL_LOCAL | ZIP_FL_CENTRAL) == 0;
}

bool AddFileEntry(ZipWriteContext& context, const std::string& path, const std::string& entryName,
                  const struct stat& info) {
  auto state = std::make_unique<FileSource>();
  state->context = &context;
  state->path = path;
  state->size = static_cast<std::uint64_t>(info.st_size);
  state->modifiedTime = info.st_mtime;
  zip_error_init(&state->error);
  zip_source_t* source = zip_source_function(context.archive, FileSourceCallback, state.get());
  if (!source) {
    zip_error_fini(&state->error);
  } else {
    state.release();  // the source owns it now
    const zip_int64_t index = zip_file_add(context.archive, entryName.c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      zip_source_free(source);
    } else {
      const auto entry = static_cast<zip_uint64_t>(index);
      ++context.entriesQueued;
      if (zip_set_file_compression(context.archive, entry, ZIP_CM_STORE, 0) == 0 &&
          SetEntryMetadata(context.archive, entry, info)) {
        return true;
      }
    }
  }
  context.error = L"Failed to add file: " + Utf8ToWide(path) + L" - " + ZipErrorText(context.archive);
  return false;
}

bool AddFolderEntry(ZipWriteContext& context, const std::string& entryName, const struct stat& info) {
  const zip_int64_t index = zip_dir_add(context.archive, (entryName + "/").c_str(), ZIP_FL_ENC_GUESS);
  if (index >= 0) {
    ++context.entriesQueued;
    if (SetEntryMetadata(context.archive, static_cast<zip_uint64_t>(index), info)) return true;
  }
  context.error = L"Failed to add folder: " + Utf8ToWide(entryName) + L" - " + ZipErrorText(context.archive);
  return false;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Works on the bytes of file names, so a name that is not valid UTF-8 is
// still read back by the name it has on disk.
bool AddFolderBytes(ZipWriteContext& context, const std::string& rootFolder, const std::string& folder) {
  // The source folder itself may be reached through a link; nothing below it is.
  const int noFollow = folder == rootFolder ? 0 : O_NOFOLLOW;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow);
  if (fd < 0) return true;
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(fd));
  if (!listing) {
    ::close(fd);
    return true;
  }
  const std::size_t prefixLength = rootFolder.back() == '/' ? rootFolder.size() : rootFolder.size() + 1;
  while (const dirent* item = ::readdir(listing.get())) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    // Leftovers of an interrupted write are not part of the installation.
    if (IsTemporaryNameUtf8(name)) continue;
    struct stat info {};
    // Gone since it was listed: nothing to save.
    if (::fstatat(::dirfd(listing.get()), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string path = JoinBytes(folder, item->d_name);
    const std::string entryName = path.substr(prefixLength);
    if (S_ISREG(info.st_mode)) {
      if (!AddFileEntry(context, path, entryName, info)) return false;
    } else if (S_ISDIR(info.st_mode)) {
      if (!AddFolderEntry(context, entryName, info)) return false;
      if (!AddFolderBytes(context, rootFolder, path)) return false;
    }
    // Links are never followed; pipes, sockets and devices have no content to keep.
  }
  return true;
}

std::string TemporaryNameBeside(const std::string& path) {
  const auto slash = path.rfind('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + MakeTemporaryNameUtf8();
}

// The rename that publishes a finished zip reaches the disk with the folder.
void SyncFolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.IsValid()) ::fsync(fd.Get());
}

// Fails early, before anything is read, when the zip's folder does not take
// new files; libzip would only find out when it finishes.
bool CanCreateFileBeside(const std::string& zipPath, std::uint32_t& errorCode) {
  const std::string probe = TemporaryNameBeside(zipPath);
  UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.IsValid()) {
    errorCode = LastSystemError();
    return false;
  }
  fd.Reset();
  ::unlink(probe.c_str());
  return true;
}

// libzip writes no file for an archive without entries; an empty backup is
// still a valid zip: the end-of-central-directory record alone.
bool WriteEmptyZip(const std::string& zipPath, std::wstring& error) {
  static constexpr std::array<char, 22> kEmptyZip = {'P', 'K', 5, 6};
  const std::string temporary = TemporaryNameBeside(zipPath);
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  bool written = fd.IsValid() && ::write(fd.Get(), kEmptyZip.data(), kEmptyZip.size()) ==
                                     static_cast<ssize_t>(kEmptyZip.size());
  written = written && ::fsync(fd.Get()) == 0;
  written = fd.Close() && written;
  written = written && ::rename(temporary.c_str(), zipPath.c_str()) == 0;
  if (written) SyncFolderOf(zipPath);
  if (!written) {
    const std::uint32_t code = LastSystemError();
    ::unlink(temporary.c_str());
    error = L"Failed to finish zip file: " + SystemErrorText(code);
  }
  return written;
}

}  // namespace

bool AddFolderToZip(ZipWriteContext& context, const std::wstring& folder) {
  const std::string root = WideToUtf8(context.rootFolder);
  const std::string path = WideToUtf8(folder);
  if (root.empty() || path.empty()) return true;
  return AddFolderBytes(context, root, path);
}

bool CreateZipFromFolder(const std::wstring& sourceFolder, const std::wstring& zipPath, std::wstring& error,
                         const ZipAddProgressFn& progress) {
  const std::wstring parent = GetParentFolder(zipPath);
  if (!parent.empty() && !CreateFolderTree(parent)) {
    error = L"Failed to create folder: " + parent;
    return false;
  }
  const std::string zipPathBytes = WideToUtf8(NormalizePath(zipPath));
  std::uint32_t code = 0;
  if (!CanCreateFileBeside(zipPathBytes, code)) {
    error = L"Cannot create zip file: " + zipPath + L" - " + SystemErrorText(code);
    return false;
  }

  ZipWriteContext context(progress);
  context.rootFolder = NormalizePath(sourceFolder);
  // libzip writes through a temporary of its own beside the name it is
  // given; giving it one of Fetchwell's temporary names keeps both of them
  // recognisable as leftovers should the process die while writing.
  const std::string temporary = TemporaryNameBeside(zipPathBytes);
  int openCode = ZIP_ER_OK;
  context.archive = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openCode);
  if (!context.archive) {
    zip_error_t openError;
    zip_error_init_with_code(&openError, openCode);
    error = L"Cannot create zip file: " + zipPath + L" - " + Utf8ToWide(zip_error_strerror(&openError));
    zip_error_fini(&openError);
    return false;
  }

  bool ok = AddFolderToZip(context, context.rootFolder);
  if (ok && context.entriesQueued == 0) {
    zip_discard(context.archive);
    return WriteEmptyZip(zipPathBytes, error);
  }
  // On failure libzip removes its temporary file; a zip that stood at the
  // final name before is left as it was.
  if (ok && zip_close(context.archive) == 0) {
    context.archive = nullptr;
    bool durable = false;
    {
      UniqueFd written(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
      durable = written.IsValid() && ::fsync(written.Get()) == 0;
    }
    if (durable && ::rename(temporary.c_str(), zipPathBytes.c_str()) == 0) {
      SyncFolderOf(zipPathBytes);
      return true;
    }
    const std::uint32_t finishCode = LastSystemError();
    ::unlink(temporary.c_str());
    error = L"Failed to finish zip file: " + SystemErrorText(finishCode);
    return false;
  }
  if (context.error.empty()) context.error = L"Failed to finish zip file: " + ZipErrorText(context.archive);
  zip_discard(context.archive);
  error = context.error;
  return false;
}

}  // namespace fw
