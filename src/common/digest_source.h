#pragma once
// A file opened for hashing while another thread may still write, cut or
// replace it: read at offsets, and known by an identity that tells whether
// the name still stands for the same file. Private to the digests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace fw {

struct DigestFileIdentity {
  std::uint64_t volume = 0;  // device or volume serial number
  std::uint64_t index = 0;   // inode or file index
  bool operator==(const DigestFileIdentity&) const = default;
};

class DigestSource {
 public:
  DigestSource() = default;
  ~DigestSource() { Reset(); }
  DigestSource(DigestSource&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}
  DigestSource& operator=(DigestSource&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
  }
  DigestSource(const DigestSource&) = delete;
  DigestSource& operator=(const DigestSource&) = delete;

  // Opens the regular file at the name itself for reading: a link there is
  // not followed, and a folder or special file (FIFO, socket, device) counts
  // as unopenable and is never waited on. Invalid on failure, with the
  // system's last error set.
  static DigestSource Open(const std::wstring& path, DigestFileIdentity& identity, std::uint64_t& size);
  // Opens the file at path for reading once, front to back, as FileHash
  // does: a link is followed, a folder counts as unopenable. Invalid on
  // failure, with the system's last error set.
  static DigestSource OpenWhole(const std::wstring& path);

  bool IsValid() const { return handle_ != kClosed; }
  void Reset();
  // The bytes read, 0 at the end, -1 on failure.
  std::int64_t ReadAt(char* buffer, std::size_t length, std::uint64_t offset) const;

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;  // a descriptor or a HANDLE
};

// Lower-case hexadecimal text of a digest's bytes.
std::wstring DigestHex(const unsigned char* bytes, std::size_t length);

}  // namespace fw
