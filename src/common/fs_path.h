#pragma once
// std::filesystem paths from Fetchwell's wide text and back. On Windows the
// text crosses as UTF-16: a narrow path there is read in the ANSI code page
// and names another file.

#include <filesystem>
#include <string>

namespace fw {

std::filesystem::path ToFsPath(const std::wstring& path);
std::wstring FromFsPath(const std::filesystem::path& path);
// The same with "/" between the components, as relative names are kept.
std::wstring FromFsPathGeneric(const std::filesystem::path& path);

}  // namespace fw
