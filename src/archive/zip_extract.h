#pragma once
// Private to the archive library: writing entries into folders opened by
// descriptor, so that no path component is looked up twice and no link below
// the target folder is ever followed.

#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_reader.h"
#include "common/unique_fd.h"

namespace fw::zipdetail {

// Splits an entry name at "/" and drops empty and "." components.
std::vector<std::string> SplitEntryPath(std::string_view utf8Name);

// Opens the folder reached from rootFd through the first `count` components,
// creating missing ones when `create` is set. A component that is a symbolic
// link or not a folder fails (errno is set). The result is an O_PATH descriptor.
UniqueFd OpenFolderBelow(int rootFd, const std::vector<std::string>& components, std::size_t count,
                         bool create);

// Gives the folder reached through the components (no link followed) the
// permission bits `mode`; false when it cannot.
bool SetFolderMode(int rootFd, const std::vector<std::string>& components, unsigned mode);

// Writes the entry to `leafName` inside dirFd: temporary name, content checked,
// mode and time set, then renamed over whatever stood there. displayPath is
// the target as the error texts show it.
ExtractResult WriteEntryAt(ZipReader& reader, const ZipEntryInfo& entry, int dirFd,
                           const std::string& leafName, const std::wstring& displayPath, std::wstring& error,
                           ModePolicy modes);

}  // namespace fw::zipdetail
