#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/file_hash.h"
#include "common/file_system.h"
#include "common/folder_tree.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/system_error.h"
#include "common/text.h"
#include "jobs/folder_lock.h"

namespace fw {
namespace {

std::string ReadHolderText(int fd) {
  std::string text(256, '\0');
  const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text;
}

// "PID\nYYYY-MM-DD hh:mm:ss\n"
LockHolder ParseHolder(const std::string& text) {
  LockHolder holder;
  const auto newline = text.find('\n');
  for (std::size_t i = 0; i < text.size() && i < 10 && text[i] >= '0' && text[i] <= '9'; ++i) {
    holder.processId = holder.processId * 10 + static_cast<std::uint32_t>(text[i] - '0');
  }
  if (newline != std::string::npos) {
    const auto end = text.find('\n', newline + 1);
    holder.since = Utf8ToWide(text.substr(newline + 1, end == std::string::npos ? end : end - newline - 1));
  }
  return holder;
}

}  // namespace

std::wstring FolderKey(const std::wstring& folder) {
  return DataHash(WideToUtf8(RealPathOf(folder)), L"SHA256", 32);
}

std::wstring LockPathForKey(const std::wstring& stateFolder, const std::wstring& key) {
  return JoinPath(JoinPath(stateFolder, L"locks"), key + L".lock");
}

FolderLock::~FolderLock() { Release(); }

FolderLock::FolderLock(FolderLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FolderLock::Result FolderLock::Acquire(const std::wstring& lockPath, LockHolder& holder,
                                       std::wstring& error) {
  Release();
  const std::wstring locksFolder = GetParentFolder(lockPath);
  CreateFolderTree(locksFolder);
  ::chmod(WideToUtf8(locksFolder).c_str(), 0700);
  const std::wstring& widePath = lockPath;
  const std::string path = WideToUtf8(widePath);
  // The file is removed when released; a holder may remove it between our
  // open and our lock, so the lock only counts on the file still standing
  // at the name.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
      // Another run removed the empty locks folder on its way out.
      CreateFolderTree(locksFolder);
      continue;
    }
    if (fd < 0) {
      error = L"Cannot create the lock file: " + widePath + L" - " + SystemErrorText(LastSystemError());
      return Result::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int code = errno;
      holder = ParseHolder(ReadHolderText(fd));
      ::close(fd);
      if (code == EWOULDBLOCK) return Result::Busy;
      error = L"Cannot lock " + widePath + L" - " + SystemErrorText(static_cast<std::uint32_t>(code));
      return Result::Failed;
    }
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
        opened.st_dev == named.st_dev) {
      const std::string text =
          std::to_string(CurrentProcessId()) + "\n" + WideToUtf8(FormatLocalTimestamp()) + "\n";
      if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
      }
      handle_ = fd;
      path_ = path;
      return Result::Acquired;
    }
    ::close(fd);
  }
  error = L"Cannot lock " + widePath;
  return Result::Failed;
}

void FolderLock::Release() {
  if (handle_ < 0) return;
  // Removed while still held, so nobody can lock a file that is on its way out.
  ::unlink(path_.c_str());
  ::close(handle_);
  handle_ = -1;
}

std::wstring DescribeLockHolder(const LockHolder& holder, const std::wstring& folder) {
  std::wstring who = L"another Fetchwell run";
  if (holder.processId != 0) {
    who += FormatText(L" (process %lu", static_cast<unsigned long>(holder.processId));
    if (!holder.since.empty()) who += L", since " + holder.since;
    who += L")";
  }
  return who + L" is working on " + EscapeControlCharacters(folder);
}

}  // namespace fw
