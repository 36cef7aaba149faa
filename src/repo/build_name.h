#pragma once
// Package file names carry their build's name, date and suffix.

#include <string>

#include "repo/repo_types.h"

namespace fw {

// Splits "Name_YYYYMMDD[_HHMMSS][_suffix].zip" into a BuildInfo with path
// folderPath + "/" + fileName and size 0. A name without a date keeps its
// whole stem as name. Safe on any thread; linear in the name's length.
BuildInfo ParseBuildName(const std::wstring& folderPath, const std::wstring& fileName);

}  // namespace fw
