#pragma once
// What a publish finds in the repository folder: the folders and files it
// publishes, the answer files of earlier publishes, and what it leaves out.

#include <string>
#include <string_view>
#include <vector>

namespace fw::publish_detail {

// The publisher's own files. "@" keeps them out of every listing.
constexpr std::string_view kListingName = "@filelist";
constexpr std::string_view kMd5Suffix = "@md5";
constexpr std::string_view kManifestName = "@manifest";
constexpr std::string_view kLockName = "@publish.lock";

struct ScannedFolder {
  std::string path;                  // relative to the root; empty for the root itself
  std::vector<std::string> folders;  // publishable sub-folders, by name
  std::vector<std::string> files;    // publishable regular files, by name
  std::vector<std::string> answers;  // MD5 answer files found, by name ("X@md5")
};

struct TreeScan {
  std::vector<ScannedFolder> folders;  // every parent before its children
  std::vector<std::string> leftOut;    // "PATH: reason"
};

// Walks the folder root without following symbolic links. False with error
// set only when root itself cannot be read; unreadable sub-folders are left out.
bool ScanTree(const std::string& root, TreeScan& scan, std::string& error);

// folder + "/" + name, or name alone for the root.
std::string JoinRelative(std::string_view folder, std::string_view name);

}  // namespace fw::publish_detail
