#pragma once
// Paths for the wide file calls beyond MAX_PATH. Windows-only.

#include <string>

namespace fw {

// The form of the path that the wide file calls take at any length: "\\?\"
// before a full drive path, "\\?\UNC\" before a share's. A short path, a
// relative one or one already in that form passes unchanged. The prefix
// turns off the system's tidying of the path, so a long path is made full
// (separators, "." and "..") first.
std::wstring LongPath(const std::wstring& path);

}  // namespace fw
