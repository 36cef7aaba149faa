#pragma once
// Owners of Win32 handles, for the *_win.cpp files only: each closes its
// handle when it goes away.

#include <windows.h>

#include <utility>

namespace fw {

// A handle closed by Close(handle); Invalid is the value that means "none"
// (INVALID_HANDLE_VALUE for files and listings, null for most others).
template <typename Handle, BOOL(WINAPI* Close)(Handle)>
class UniqueWinHandle {
 public:
  UniqueWinHandle() = default;
  explicit UniqueWinHandle(Handle handle) : handle_(handle) {}
  ~UniqueWinHandle() { Reset(); }
  UniqueWinHandle(UniqueWinHandle&& other) noexcept : handle_(std::exchange(other.handle_, Handle{})) {}
  UniqueWinHandle& operator=(UniqueWinHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, Handle{});
    }
    return *this;
  }
  UniqueWinHandle(const UniqueWinHandle&) = delete;
  UniqueWinHandle& operator=(const UniqueWinHandle&) = delete;

  Handle Get() const { return handle_; }
  bool IsValid() const { return handle_ != Handle{} && handle_ != INVALID_HANDLE_VALUE; }
  void Reset() {
    if (IsValid()) Close(handle_);
    handle_ = Handle{};
  }

 private:
  Handle handle_{};
};

// Kernel objects: files, processes, snapshots.
using UniqueHandle = UniqueWinHandle<HANDLE, CloseHandle>;
// Directory listings of FindFirstFileW.
using UniqueFindHandle = UniqueWinHandle<HANDLE, FindClose>;

}  // namespace fw
