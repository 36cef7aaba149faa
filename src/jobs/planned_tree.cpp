#include "jobs/planned_tree.h"

#include <algorithm>

#include "common/folder_tree.h"
#include "common/paths.h"
#include "common/temp_name.h"

namespace fw {
namespace {

// Every component short enough, and the whole path with room for the
// temporary name each file is written under first.
bool FitsFileSystem(const std::wstring& target, const std::wstring& name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find(L'/', start);
    if (!NameFitsFileSystem(
            name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start))) {
      return false;
    }
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return PathFitsFileSystem(JoinPath(JoinPath(target, name), MakeTemporaryName()));
}

}  // namespace

void PlannedTree::Add(const std::vector<PlannedEntry>& entries) {
  for (const PlannedEntry& entry : entries) {
    const std::wstring& name = entry.name;
    for (std::size_t slash = name.find(L'/'); slash != std::wstring::npos;
         slash = name.find(L'/', slash + 1)) {
      if (slash > 0) folders.insert(name.substr(0, slash));
    }
    if (entry.isDirectory) {
      std::wstring folder = name;
      while (!folder.empty() && folder.back() == L'/') folder.pop_back();
      if (!folder.empty()) folders.insert(folder);
    } else {
      std::uint64_t& size = files[name];
      size = std::max(size, entry.size);
    }
  }
}

std::wstring PlannedTree::Clash(const std::wstring& target) const {
  for (const auto& [name, size] : files) {
    if (folders.contains(name)) return L"the packages hold " + name + L" both as a file and as a folder";
    if (!FitsFileSystem(target, name)) return L"a name is too long for the file system: " + name;
    // A link or special file in the file's own place is replaced like a file;
    // one on the way is found with the folders below.
    if (QueryEntryBelow(target, name) == EntryKind::Folder) {
      return L"the packages would replace the folder " + name + L" with a file";
    }
  }
  for (const std::wstring& name : folders) {
    if (!FitsFileSystem(target, name)) return L"a name is too long for the file system: " + name;
    switch (QueryEntryBelow(target, name)) {
      case EntryKind::File:
        return L"the packages would replace the file " + name + L" with a folder";
      case EntryKind::Other:
        return L"the installation holds a link or a special file where the packages need the folder " + name;
      case EntryKind::Folder:
      case EntryKind::Missing:
        break;
    }
  }
  return {};
}

}  // namespace fw
