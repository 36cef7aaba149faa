#pragma once
// The files and folders that one or more packages would write below a
// folder, from their central directories, and what would stop them there.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/zip_reader.h"

namespace fw {

struct PlannedTree {
  // Relative names, "/" between components. A file's size is the largest any
  // of the packages declares for it.
  std::map<std::wstring, std::uint64_t> files;
  std::set<std::wstring> folders;  // ordered: parents before children

  // Adds a package's entries, with the folders their names imply.
  void Add(const std::vector<PlannedEntry>& entries);

  // Why the tree cannot be written below target as it stands, found before
  // anything is written: a name that is a file in one place and a folder in
  // another, a name the folder holds as something else (a folder for a file,
  // a file for a folder, a link or a special file on the way), a name too
  // long for the file system. Empty when nothing stands in the way.
  std::wstring Clash(const std::wstring& target) const;
};

}  // namespace fw
