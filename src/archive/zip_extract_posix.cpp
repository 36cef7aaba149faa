// Writing entries on POSIX: every component below the target folder is opened
// with O_NOFOLLOW, each file is written under a temporary name in its folder
// and put in place of the old one only once its content has passed the CRC
// check.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "archive/zip_handles_posix.h"
#include "common/file_hash.h"
#include "common/file_system.h"
#include "common/system_error.h"
#include "common/temp_name.h"
#include "common/text.h"

namespace fw::zipdetail {
namespace {

constexpr std::size_t kCopyBufferBytes = 256 * 1024;

unsigned DefaultMode(const char* head, std::size_t length) {
  const bool elf = length >= 4 && std::memcmp(head,
                                              "\x7f"
                                              "ELF",
                                              4) == 0;
  const bool script = length >= 2 && head[0] == '#' && head[1] == '!';
  return elf || script ? 0755 : 0644;
}

bool WriteAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::wstring LibzipFileErrorText(zip_file_t* file) {
  return Utf8ToWide(zip_error_strerror(zip_file_get_error(file)));
}

}  // namespace

std::uint32_t IsAFolderCode() { return static_cast<std::uint32_t>(EISDIR); }

FolderPtr OpenFolderBelow(const Folder& root, const std::vector<std::string>& components, std::size_t count,
                          bool create, std::size_t* firstCreated) {
  if (firstCreated) *firstCreated = count;
  UniqueFd current(::openat(root.fd.Get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t i = 0; i < count && current.IsValid(); ++i) {
    const char* name = components[i].c_str();
    const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(current.Get(), name, flags);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(current.Get(), name, 0755) == 0) {
        if (firstCreated && *firstCreated == count) *firstCreated = i;
      } else if (errno != EEXIST) {
        return nullptr;
      }
      next = ::openat(current.Get(), name, flags);
    }
    current = UniqueFd(next);
  }
  if (!current.IsValid()) return nullptr;
  return std::make_shared<const Folder>(Folder{std::move(current)});
}

bool SetFolderMode(const Folder& root, const std::vector<std::string>& components, unsigned mode) {
  if (components.empty()) return false;
  const FolderPtr parent = OpenFolderBelow(root, components, components.size() - 1, false);
  if (!parent) return false;
  const UniqueFd folder(
      ::openat(parent->fd.Get(), components.back().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return folder.IsValid() && ::fchmod(folder.Get(), mode & 0777) == 0;
}

void RemoveEmptyFolders(const Folder& root, const std::vector<std::string>& components,
                        std::size_t firstCreated, std::size_t count) {
  for (std::size_t depth = count; depth > firstCreated; --depth) {
    const FolderPtr parent = OpenFolderBelow(root, components, depth - 1, false);
    if (!parent || ::unlinkat(parent->fd.Get(), components[depth - 1].c_str(), AT_REMOVEDIR) != 0) return;
  }
}

FolderPtr OpenTargetFolder(const std::wstring& folder) {
  if (!CreateFolderTree(folder)) return nullptr;
  UniqueFd fd(::open(WideToSystemBytes(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.IsValid()) return nullptr;
  return std::make_shared<const Folder>(Folder{std::move(fd)});
}

ExtractResult StageEntry(ZipReader& reader, const ZipEntryInfo& entry, const Folder& dir,
                         const std::wstring& displayPath, std::wstring& error, unsigned permittedModeBits,
                         std::string& temporaryName, StreamingDigest* digest) {
  const int dirFd = dir.fd.Get();
  auto fail = [&](const std::wstring& reason) {
    error = L"Failed to extract: " + displayPath + L" - " + reason;
    return ExtractResult::Failed;
  };

  std::unique_ptr<zip_file_t, ZipFileCloser> source(zip_fopen_index(reader.archive, entry.index, 0));
  if (!source) return fail(ZipErrorText(reader.archive));

  UniqueFd out;
  for (int attempt = 0; attempt < 16 && !out.IsValid(); ++attempt) {
    temporaryName = MakeTemporaryNameUtf8();
    out = UniqueFd(
        ::openat(dirFd, temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.IsValid() && errno != EEXIST) break;
  }
  if (!out.IsValid()) return fail(SystemErrorText(LastSystemError()));

  // From here on, every failure removes the temporary file; the old file was
  // never touched.
  auto failAndRemove = [&](const std::wstring& reason) {
    out.Reset();
    ::unlinkat(dirFd, temporaryName.c_str(), 0);
    return fail(reason);
  };

  // One buffer per thread: a package has thousands of small entries.
  thread_local std::vector<char> buffer(kCopyBufferBytes);
  std::optional<unsigned> mode = entry.unixMode;
  std::uint64_t written = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(source.get(), buffer.data(), buffer.size());
    // libzip checks the CRC when the data ends; a mismatch shows up here as
    // a read error.
    if (got < 0) return failAndRemove(LibzipFileErrorText(source.get()));
    if (got == 0) break;
    // libzip only compares lengths once the data ends: an entry that inflates
    // far past what it declares would fill the disk first.
    written += static_cast<std::uint64_t>(got);
    if (written > entry.size) return failAndRemove(ZipErrorCodeText(ZIP_ER_INCONS));
    if (!mode) mode = DefaultMode(buffer.data(), static_cast<std::size_t>(got));
    if (!WriteAll(out.Get(), buffer.data(), static_cast<std::size_t>(got))) {
      return failAndRemove(SystemErrorText(LastSystemError()));
    }
    if (digest) digest->Update(buffer.data(), static_cast<std::size_t>(got));
  }
  // Debian's libzip checks the CRC but not the length: data shorter than
  // the entry declares is as wrong as data longer than it.
  if (written != entry.size) return failAndRemove(ZipErrorCodeText(ZIP_ER_INCONS));
  source.reset();

  const timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(entry.modifiedTime), 0}};
  if (::fchmod(out.Get(), mode.value_or(0644) & permittedModeBits & 0777) != 0 ||
      ::futimens(out.Get(), times) != 0) {
    return failAndRemove(SystemErrorText(LastSystemError()));
  }
  if (!out.Close()) return failAndRemove(SystemErrorText(LastSystemError()));
  return ExtractResult::Extracted;
}

ExtractResult PublishStaged(const Folder& dir, const std::string& temporaryName, const std::string& leafName,
                            const std::wstring& displayPath, std::wstring& error, bool& replacedLeft) {
  const int dirFd = dir.fd.Get();
  replacedLeft = false;
  // A file (or a link) at the name is exchanged with the new one, which
  // leaves the old one under the temporary name: ext4 would push the new
  // file to disk before a rename over an existing name returns, which costs
  // an update over thousands of files dearly; the update syncs the whole
  // tree once at its end instead. Either way the name holds the old or the
  // new file at every moment; a replaced file left by a crash is swept at
  // the next start by its name.
  struct stat existing {};
  if (::fstatat(dirFd, leafName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(existing.st_mode) &&
      ::renameat2(dirFd, temporaryName.c_str(), dirFd, leafName.c_str(), RENAME_EXCHANGE) == 0) {
    replacedLeft = true;
    return ExtractResult::Extracted;
  }
  // rename replaces a read-only file or a link standing at the name itself
  // without writing through it; a running program keeps its old file.
  if (::renameat(dirFd, temporaryName.c_str(), dirFd, leafName.c_str()) != 0) {
    const int code = errno;
    ::unlinkat(dirFd, temporaryName.c_str(), 0);
    if (code == ETXTBSY || code == EBUSY) {
      error = L"File is in use: " + displayPath + L" - " + SystemErrorText(static_cast<std::uint32_t>(code));
      return ExtractResult::InUse;
    }
    error = L"Failed to extract: " + displayPath + L" - " + SystemErrorText(static_cast<std::uint32_t>(code));
    return ExtractResult::Failed;
  }
  return ExtractResult::Extracted;
}

void DiscardStaged(const Folder& dir, const std::string& temporaryName) {
  ::unlinkat(dir.fd.Get(), temporaryName.c_str(), 0);
}

ExtractResult WriteEntryAt(ZipReader& reader, const ZipEntryInfo& entry, const Folder& dir,
                           const std::string& leafName, const std::wstring& displayPath, std::wstring& error,
                           unsigned permittedModeBits, StreamingDigest* digest) {
  std::string temporaryName;
  const ExtractResult staged =
      StageEntry(reader, entry, dir, displayPath, error, permittedModeBits, temporaryName, digest);
  if (staged != ExtractResult::Extracted) return staged;
  bool replacedLeft = false;
  const ExtractResult published =
      PublishStaged(dir, temporaryName, leafName, displayPath, error, replacedLeft);
  if (replacedLeft) DiscardStaged(dir, temporaryName);
  return published;
}

}  // namespace fw::zipdetail
