#pragma once
// One job at a time per installation folder, across processes. The lock is
// keyed by the folder's real path, so two spellings of one folder (through
// a link, with a trailing separator) share it. The system releases it when
// its holder ends, also when the holder is killed, so a crash never leaves a
// folder locked.

#include <cstdint>
#include <string>

namespace fw {

// Who holds a folder's lock, as the holder wrote it down.
struct LockHolder {
  std::uint32_t processId = 0;
  std::wstring since;  // local time, "YYYY-MM-DD hh:mm:ss"
};

// The name that stands for a folder among Fetchwell's locks and journals:
// a digest of its real path.
std::wstring FolderKey(const std::wstring& folder);

// Where the lock of the folder with this key lives below Fetchwell's state folder.
std::wstring LockPathForKey(const std::wstring& stateFolder, const std::wstring& key);

class FolderLock {
 public:
  enum class Result {
    Acquired,
    Busy,    // another process holds it; holder tells who
    Failed,  // the lock file could not be made; error tells why
  };

  FolderLock() = default;
  ~FolderLock();  // releases it
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Tries once, never waits. lockPath comes from LockPathForKey (its folder is created 0700).
  Result Acquire(const std::wstring& lockPath, LockHolder& holder, std::wstring& error);
  void Release();
  bool IsHeld() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;  // the system's descriptor or handle of the lock file; -1 for none
  std::wstring path_;
};

// For the platform files: what a holder writes into its lock file
// ("PID\nYYYY-MM-DD hh:mm:ss\n"), and reading it back.
std::string LockHolderText();
LockHolder ParseLockHolder(const std::string& text);

// "another Fetchwell run (process 1234, since 2026-12-16 13:40:02)"
std::wstring DescribeLockHolderRun(const LockHolder& holder);
// "another Fetchwell run (process 1234, since 2026-12-16 13:40:02) is working on FOLDER"
std::wstring DescribeLockHolder(const LockHolder& holder, const std::wstring& folder);

}  // namespace fw
