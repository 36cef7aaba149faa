#pragma once
// Owners of Win32 handles, for the *_win.cpp files only: each closes its
// handle when it goes away.

#include <objbase.h>
#include <windows.h>
// A 16-bit leftover of windows.h that would rename fw::GetFreeSpace.
#undef GetFreeSpace

#include <cstddef>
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
  // Gives up ownership: the caller (or another owner) closes it.
  Handle Release() { return std::exchange(handle_, Handle{}); }

 private:
  Handle handle_{};
};

// Kernel objects: files, processes, snapshots.
using UniqueHandle = UniqueWinHandle<HANDLE, CloseHandle>;
// Directory listings of FindFirstFileW.
using UniqueFindHandle = UniqueWinHandle<HANDLE, FindClose>;

// Writes all bytes to the file; false with the last error set when it
// cannot (a write that makes no progress sets ERROR_WRITE_FAULT).
inline bool WriteAllTo(HANDLE file, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, bytes, chunk, &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}

// Balances a successful CoInitializeEx on the calling thread (it also
// succeeds, with S_FALSE, where COM was already initialised, as on a job's
// worker). Shell links and starting installers through the shell need COM.
class ComApartment {
 public:
  ComApartment() : initialized_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComApartment() {
    if (initialized_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialized_;
};

}  // namespace fw
