#pragma once
// The digest of a file while it is being written: a thread of its own reads
// the file close behind the writer, so the digest is ready soon after the
// last byte and the finished file is not read a second time. A file that
// already holds a part (a resumed download) has that part hashed while the
// rest arrives. The methods are called by one thread, the writer's.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace fw {

class GrowingFileDigest {
 public:
  // algorithm and digestLength as for FileHash ("MD5", 16 or "SHA256", 32).
  GrowingFileDigest(const std::wstring& algorithm, std::size_t digestLength);
  ~GrowingFileDigest();  // stops the thread
  GrowingFileDigest(const GrowingFileDigest&) = delete;
  GrowingFileDigest& operator=(const GrowingFileDigest&) = delete;

  // The writer is about to change the file (cut it, replace it, add to it):
  // reading stops until the next Follow.
  void Pause();
  // The file at path now holds validBytes bytes that will not change and
  // grows by Advance. What was hashed before is kept when it is the same
  // file and has not been cut below it; otherwise hashing starts over.
  void Follow(const std::wstring& path, std::uint64_t validBytes);
  // The followed file now holds validBytes final bytes.
  void Advance(std::uint64_t validBytes);
  // Lower-case hex digest of the whole file at path as it is now, hashing
  // only what was not hashed yet; then everything starts over. Empty text on
  // failure with *error (when given) set as FileHash sets it.
  std::wstring Finish(const std::wstring& path, std::wstring* error = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw
