#pragma once
// Internal: the plain-text body of a folder listing, turned into names.

#include <string>
#include <vector>

#include "repo/repo_types.h"

namespace fw::repo_detail {

// Appends the listable names of a "FileList" body (LF lines, each trimmed;
// blank lines and names with other characters than ASCII letters, digits,
// ".", "_" and "-", or with "..", are skipped). False when the first line is
// not exactly "FileList". Safe on any thread.
bool ParseFileListBody(const std::string& body, std::vector<FileListEntry>& names);

}  // namespace fw::repo_detail
