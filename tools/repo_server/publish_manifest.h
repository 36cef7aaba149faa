#pragma once
// The manifest of a publish, DIR/@manifest: a text file, one line per
// published folder and file, tab-separated:
//   folder  PATH
//   file    PATH  SIZE  MD5  MTIME_NS  CTIME_NS  INODE  settled|recheck
// PATH is relative to the published root ("." for the root). A file marked
// "recheck" was read too soon after a change to trust its version, so the
// next publish hashes it again. The next publish reads the file lines back.

#include <map>
#include <string>
#include <vector>

#include "repo_server/file_md5.h"

namespace fw::publish_detail {

struct PublishedFile {
  std::string path;
  FileVersion version;
  std::string md5;
  bool settled = false;
};

// Files by path; empty when the manifest is missing or unreadable.
std::map<std::string, PublishedFile> ReadManifest(const std::string& manifestPath);

std::string FormatManifest(const std::vector<std::string>& folders, const std::vector<PublishedFile>& files);

}  // namespace fw::publish_detail
