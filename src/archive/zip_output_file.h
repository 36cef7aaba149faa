#pragma once
// Private to the archive library: the file below ZipOutput, as each system
// creates it under a temporary name, writes it at offsets, hands it to the
// disk and publishes it under its final name.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fw::zipdetail {

class ZipOutputFile {
 public:
  ZipOutputFile() = default;
  ~ZipOutputFile() { Remove(); }  // an unpublished file goes
  ZipOutputFile(const ZipOutputFile&) = delete;
  ZipOutputFile& operator=(const ZipOutputFile&) = delete;

  // Creates a file of a fresh temporary name beside zipPath (UTF-8); false
  // with the system error code.
  bool Create(const std::string& zipPath, std::uint32_t& errorCode);
  bool IsOpen() const { return handle_ != kClosed; }
  // Writes all bytes at offset; false with the system's last error set.
  bool WriteAt(const char* data, std::size_t length, std::uint64_t offset) const;
  // Lets the system start writing [from, to) to the disk now, where it can
  // be asked to, so that the final sync finds little left to do.
  void StartWriteback(std::uint64_t from, std::uint64_t to) const;
  // Makes the file durable, gives it its final name and makes the name
  // durable. False with the system code; the temporary file is gone then.
  bool Publish(std::uint32_t& errorCode);
  // Closes and removes the temporary file, if any.
  void Remove();

 private:
  void Close();

  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;  // a descriptor or a HANDLE
  std::string finalPath_;
  std::string temporaryPath_;
};

}  // namespace fw::zipdetail
