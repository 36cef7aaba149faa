// The parts of the folder lock that every system shares: the key, where the
// lock file lives, what a holder writes into it and how it is described.

#include <utility>

#include "common/file_hash.h"
#include "common/folder_tree.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"
#include "jobs/folder_lock.h"

namespace fw {

std::wstring FolderKey(const std::wstring& folder) {
  // The key is a digest of the real path's system bytes, so different spellings of one folder give
  // the same key.
  return DataHash(WideToSystemBytes(RealPathOf(folder)), L"SHA256", 32);
}

std::wstring LockPathForKey(const std::wstring& stateFolder, const std::wstring& key) {
  // The lock lives at stateFolder/locks/KEY.lock.
  return JoinPath(JoinPath(stateFolder, L"locks"), key + L".lock");
}

FolderLock::~FolderLock() { Release(); }

// The source is left with -1, so its destructor releases nothing.
FolderLock::FolderLock(FolderLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    // Any lock this object holds is released before it takes over the other's.
    Release();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

std::string LockHolderText() {
  // Two lines: this process's id, then the local time.
  return std::to_string(CurrentProcessId()) + "\n" + WideToUtf8(FormatLocalTimestamp()) + "\n";
}

// "PID\nYYYY-MM-DD hh:mm:ss\n"
LockHolder ParseLockHolder(const std::string& text) {
  LockHolder holder;
  const auto newline = text.find('\n');
  // At most ten leading digits are read, stopping at the first non-digit; "12x" gives 12, and text
  // with no leading digit leaves 0.
  for (std::size_t i = 0; i < text.size() && i < 10 && text[i] >= '0' && text[i] <= '9'; ++i) {
    holder.processId = holder.processId * 10 + static_cast<std::uint32_t>(text[i] - '0');
  }
  if (newline != std::string::npos) {
    const auto end = text.find('\n', newline + 1);
    // The time is what lies between the first and second newline, or to the end of the text when
    // there is no second one; "42\nT\n" gives 42 and "T".
    holder.since = Utf8ToWide(text.substr(newline + 1, end == std::string::npos ? end : end - newline - 1));
  }
  return holder;
}

std::wstring DescribeLockHolderRun(const LockHolder& holder) {
  std::wstring who = L"another Fetchwell run";
  // A process id of 0 means nothing readable was written, so the run is described without details.
  if (holder.processId != 0) {
    who += FormatText(L" (process %lu", static_cast<unsigned long>(holder.processId));
    if (!holder.since.empty()) who += L", since " + holder.since;
    who += L")";
  }
  return who;
}

std::wstring DescribeLockHolder(const LockHolder& holder, const std::wstring& folder) {
  return DescribeLockHolderRun(holder) + L" is working on " + EscapeControlCharacters(folder);
}

}  // namespace fw
