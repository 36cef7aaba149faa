#pragma once
// Private to the archive library: the file below ZipOutput, as each system
// creates it under a temporary name, writes it at offsets, hands it to the
// disk and publishes it under its final name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace fw::zipdetail {

// Who may read a new zip, where files have permission bits (Linux): the file
// is created with `bits`, so it is never more open than that, not even while
// it is written. The group bits are meant for groupId only: a file that comes
// out in another group is made again without them. Windows files take the
// access their folder passes on and ignore this.
struct ZipFileMode {
  unsigned bits = 0644;
  std::optional<std::uint32_t> groupId;
};

class ZipOutputFile {
 public:
  ZipOutputFile() = default;
  ~ZipOutputFile() { Remove(); }  // an unpublished file goes
  ZipOutputFile(const ZipOutputFile&) = delete;
  ZipOutputFile& operator=(const ZipOutputFile&) = delete;

  // Creates a file of a fresh temporary name beside zipPath (the system's
  // bytes) with the given mode; false with the system error code.
  bool Create(const std::string& zipPath, const ZipFileMode& mode, std::uint32_t& errorCode);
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
