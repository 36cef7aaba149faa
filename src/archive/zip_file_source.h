#pragma once
// Private to the archive library: the libzip source every reader opens its
// zip through. It reads an open file at offsets through a window of its own,
// so that libzip's many small reads become few large ones once it reads
// data front to back, and so that several readers of one extraction (one
// per worker thread) share the file without sharing an offset.

#include <cstddef>
#include <cstdint>
#include <memory>

struct zip_source;
struct zip_error;

namespace fw::zipdetail {

// The open archive file; each system defines it in its own private header
// (zip_handles_*.h).
struct ArchiveFile;

// Reads up to length bytes at offset, as pread does: the bytes read, 0 at
// the end, -1 on failure with *systemCode set. Defined by each system.
std::int64_t ReadArchiveAt(const ArchiveFile& file, char* buffer, std::size_t length, std::uint64_t offset,
                           int& systemCode);

// A source over file (size bytes). Null with *error set on failure.
zip_source* CreateWindowedSource(std::shared_ptr<const ArchiveFile> file, std::uint64_t size,
                                 zip_error* error);

}  // namespace fw::zipdetail
