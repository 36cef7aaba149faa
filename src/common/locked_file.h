#pragma once
// A file with one writer at a time: a second writer of the same file is
// refused instead of interleaving its bytes with the first one's.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fw {

class LockedWriteFile {
 public:
  LockedWriteFile() = default;
  ~LockedWriteFile() { Close(); }
  LockedWriteFile(const LockedWriteFile&) = delete;
  LockedWriteFile& operator=(const LockedWriteFile&) = delete;

  // Opens (creating when missing, mode 0644 where modes exist) without
  // cutting it first, so that a file another writer holds is never emptied
  // under it; then locks it exclusively and either appends at its end or
  // empties it. Only a regular file at the name itself is used: a link there
  // is not followed and a special file (FIFO, socket, device) is never
  // waited on; both are refused, with *notAFile set when given. False with
  // the system's error code when any of that fails (the file stays closed).
  bool Open(const std::wstring& path, bool append, std::uint32_t& errorCode, bool* notAFile = nullptr);
  // Writes all bytes, or returns false with the system's error code (a
  // write that makes no progress counts as a full disk).
  bool WriteAll(const void* data, std::size_t size, std::uint32_t& errorCode);
  // Open, retried while another writer holds the lock, for up to waitMs
  // (a file that is not a regular file is refused at once).
  bool OpenWaiting(const std::wstring& path, bool append, int waitMs, std::uint32_t& errorCode,
                   bool* notAFile = nullptr);
  void Close();
  bool IsOpen() const { return handle_ != kClosed; }

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;  // a descriptor or a HANDLE
};

}  // namespace fw
