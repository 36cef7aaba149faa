#pragma once
// Private to the zip writer: the folder tree a zip is written from, as each
// system lists and reads it. Links and special files are never listed, so
// the writer never follows one.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "archive/zip_output_file.h"

namespace fw::zipdetail {

// One item a folder lists.
struct SourceItem {
  std::string name;            // as the entry stores it: the file system's bytes on Linux, UTF-8 on Windows
  bool isFolder = false;       // else a file
  std::uint32_t unixMode = 0;  // a folder's
  std::int64_t modifiedTime = 0;  // a folder's, seconds since 1970
  std::wstring listedName;        // Windows: the name as listed, which UTF-8 may not spell exactly
};

// A listed file opened for reading.
class SourceFile {
 public:
  SourceFile();
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  std::uint64_t size = 0;  // when it was opened
  std::uint32_t unixMode = 0;
  std::int64_t modifiedTime = 0;

  // The next bytes into room (got 0 at the end); false with reason on failure.
  bool Read(std::span<char> room, std::size_t& got, std::wstring& reason);

 private:
  friend class SourceFolder;
  struct State;
  std::unique_ptr<State> state_;
};

enum class SourceOpen { Opened, Gone, Failed };

// An open folder of the source, listed in the system's order.
class SourceFolder {
 public:
  ~SourceFolder();
  SourceFolder(const SourceFolder&) = delete;
  SourceFolder& operator=(const SourceFolder&) = delete;

  // Opens folder (root or a folder below it) and sets prefix to its entry
  // name with a trailing "/" (empty for root). The root may be reached
  // through a link, nothing below it is. Null when it cannot be listed.
  static std::unique_ptr<SourceFolder> Open(const std::wstring& root, const std::wstring& folder,
                                            std::string& prefix);

  // The next regular file or folder, leftovers of an interrupted write left
  // out; false at the end.
  bool Next(SourceItem& item);
  // The listed folder, not following a link; null when it cannot be listed.
  std::unique_ptr<SourceFolder> OpenFolder(const SourceItem& item) const;
  // The listed file, not following a link; Gone when it is no longer there
  // or no longer a regular file, Failed with reason.
  SourceOpen OpenFile(const SourceItem& item, SourceFile& file, std::wstring& reason) const;
  // The item's path as texts show it.
  std::wstring PathOf(const SourceItem& item) const;

 private:
  SourceFolder();
  struct State;
  std::unique_ptr<State> state_;
};

// Makes the zip's folder when it is missing (empty: the current folder) and
// chooses the mode the zip is created with; false when the folder cannot be made.
bool PrepareZipPlace(const std::wstring& sourceFolder, const std::wstring& zipFolder, ZipFileMode& mode);

// The text of a failure code of the zip's output.
std::wstring OutputErrorText(std::uint32_t code);

// The archive comment a zip written here carries.
std::string_view ZipComment();

}  // namespace fw::zipdetail
