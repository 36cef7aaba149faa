#pragma once
// Private to the archive library: the libzip source every reader opens its
// zip through. It reads an open file with pread through a window of its own,
// so that libzip's many small reads become few large ones once it reads
// data front to back, and so that several readers of one extraction (one
// per worker thread) share the file without sharing an offset.

#include <cstdint>
#include <memory>

#include "common/unique_fd_posix.h"

struct zip_source;
struct zip_error;

namespace fw::zipdetail {

// A source over file (size bytes). Null with *error set on failure.
zip_source* CreateWindowedSource(std::shared_ptr<const UniqueFd> file, std::uint64_t size, zip_error* error);

}  // namespace fw::zipdetail
