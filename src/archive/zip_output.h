#pragma once
// Private to the archive library: the file a new zip is written into. It
// stands under one of Fetchwell's temporary names beside its final name and
// is filled through a few large buffers that a thread of its own writes out
// (starting the disk writes early) while the next one is filled. Finish makes
// it durable and gives it its final name; until then nothing stands there.
// Driven by one thread; the writing thread is internal.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "archive/zip_output_file.h"

namespace fw::zipdetail {

class ZipOutput {
 public:
  ZipOutput();
  ~ZipOutput();  // an unfinished file is removed
  ZipOutput(const ZipOutput&) = delete;
  ZipOutput& operator=(const ZipOutput&) = delete;

  // Creates the temporary file beside zipPath with the given mode (see
  // ZipFileMode); false with the system error code.
  bool Create(const std::string& zipPath, const ZipFileMode& mode, std::uint32_t& errorCode);
  // Bytes appended so far.
  std::uint64_t Offset() const;
  // Free room at the end of the current buffer (never empty); fill a prefix
  // of it and Commit that many bytes.
  std::span<char> Room();
  void Commit(std::size_t length);
  void Append(std::string_view bytes);
  // Changes bytes appended earlier (header fields known only after the data).
  void Patch(std::uint64_t offset, std::string_view bytes);
  // The system code of the first failed write, 0 while all goes well.
  std::uint32_t WriteError() const;
  // Writes out the rest, syncs the file, renames it to zipPath and syncs the
  // folder. False with the system code; writeFailed tells a failed write
  // from a failed sync or rename. The temporary file is gone either way.
  bool Finish(std::uint32_t& errorCode, bool& writeFailed);
  // Stops and removes the temporary file.
  void Discard();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw::zipdetail
