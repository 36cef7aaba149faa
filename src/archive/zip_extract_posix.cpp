// Writing entries on POSIX: every component below the target folder is opened
// with O_NOFOLLOW, each file is written under a temporary name in its folder
// and put in place of the old one only once its content has passed the CRC
// check.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "archive/zip_handles_posix.h"
#include "common/file_system.h"
#include "common/system_error.h"
#include "common/text.h"

namespace fw::zipdetail {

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

FolderPtr OpenFolderFollowing(const std::wstring& path) {
  UniqueFd fd(::open(WideToSystemBytes(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.IsValid()) return nullptr;
  return std::make_shared<const Folder>(Folder{std::move(fd)});
}

std::string NativeName(const std::wstring& name) { return WideToSystemBytes(name); }

struct StagedFile::State {
  int dirFd = -1;
  std::string name;
  UniqueFd fd;
};

StagedFile::StagedFile() : state_(std::make_unique<State>()) {}
StagedFile::~StagedFile() = default;

bool StagedFile::Create(const Folder& dir, const std::string& name, bool& nameTaken) {
  state_->dirFd = dir.fd.Get();
  state_->name = name;
  state_->fd = UniqueFd(
      ::openat(state_->dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  nameTaken = !state_->fd.IsValid() && errno == EEXIST;
  return state_->fd.IsValid();
}

bool StagedFile::Write(const char* data, std::size_t length) {
  return WriteAllTo(state_->fd.Get(), data, length);
}

bool StagedFile::Finish(const ZipEntryInfo& entry, unsigned mode, unsigned permittedModeBits) {
  const timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(entry.modifiedTime), 0}};
  if (::fchmod(state_->fd.Get(), mode & permittedModeBits & 0777) != 0 ||
      ::futimens(state_->fd.Get(), times) != 0) {
    return false;
  }
  return state_->fd.Close();
}

void StagedFile::Remove() {
  state_->fd.Reset();
  ::unlinkat(state_->dirFd, state_->name.c_str(), 0);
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

}  // namespace fw::zipdetail
