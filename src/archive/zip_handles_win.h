#pragma once
// Private to the archive library's Windows files: what an open folder and an
// open archive are on Windows.

#include <string>

#include "archive/zip_extract.h"
#include "archive/zip_file_source.h"
#include "common/handles_win.h"

namespace fw::zipdetail {

// A folder checked to be a real folder (no junction or link) when it was
// opened; files inside it are reached by path below it.
struct Folder {
  std::wstring path;
  UniqueHandle handle;
};

struct ArchiveFile {
  UniqueHandle handle;
};

// Opens the folder at path for listing, not following a link when
// noFollow is set; null with the last error set when it is no folder.
FolderPtr OpenFolderAt(const std::wstring& path, bool noFollow);

}  // namespace fw::zipdetail
