#pragma once
// What each installed file held when it was last hashed: its size, time and
// SHA-256, kept per installation folder in Fetchwell's state folder, so that
// planning an update hashes again only the files whose size or time changed
// since. A file of the private state folder, never inside the installation.

#include <cstdint>
#include <map>
#include <string>

#include "common/folder_tree.h"

namespace fw {

struct HashedFile {
  std::uint64_t size = 0;
  std::int64_t modifiedTime = 0;
  std::string sha256;  // lower-case hex
};

// By name relative to the installation folder, "/" between components.
using HashedFiles = std::map<std::wstring, HashedFile>;

// The record's place for the folder with this key (FolderKey).
std::wstring HashedFilesPath(const std::wstring& stateFolder, const std::wstring& folderKey);
// An unreadable or damaged record reads as empty: everything is hashed again.
HashedFiles ReadHashedFiles(const std::wstring& path);
// Written under a temporary name and renamed; false when it cannot be.
bool WriteHashedFiles(const std::wstring& path, const HashedFiles& files);

// The SHA-256 of the installed file at path (named `name` in the record),
// whose facts are given: the record's when its size and time still match,
// else hashed now and the record updated. Empty when it cannot be read.
std::string InstalledFileSha256(const std::wstring& path, const std::wstring& name,
                                const InstalledFileFacts& facts, HashedFiles& record);

}  // namespace fw
