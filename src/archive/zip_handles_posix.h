#pragma once
// Private to the archive library's POSIX files: what an open folder and an
// open archive are on POSIX.

#include "archive/zip_extract.h"
#include "archive/zip_file_source.h"
#include "common/unique_fd_posix.h"

namespace fw::zipdetail {

// An O_PATH descriptor of the folder.
struct Folder {
  UniqueFd fd;
};

struct ArchiveFile {
  UniqueFd fd;
};

}  // namespace fw::zipdetail
