#pragma once
// Pure path text operations with the platform's rules (POSIX: "/" is the only
// separator). They never touch the file system.

#include <string>
#include <string_view>

namespace fw {

// folder + separator + name; no separator is added after an empty folder or
// one that already ends with a separator. The name is not inspected.
std::wstring JoinPath(std::wstring_view folder, std::wstring_view name);
// Trims, then drops trailing separators except for the root itself.
std::wstring NormalizePath(std::wstring_view path);
// Folder part of the normalised path; the root is its own parent; a text
// without a separator gives empty text.
std::wstring GetParentFolder(std::wstring_view path);
// Text after the last separator of the path as passed (empty after a trailing one).
std::wstring GetFileNamePart(std::wstring_view path);
// A relative name kept with "/" (an entry of a package, say) as the user
// reads it on this platform: "\\" between the components on Windows.
std::wstring WithNativeSeparators(std::wstring_view relative);
// True for a path the platform treats as absolute.
bool IsAbsolutePath(std::wstring_view path);

// Whether one component of a path is short enough for the file systems of
// this platform (255 bytes of UTF-8 on Linux, 255 UTF-16 units on Windows).
bool NameFitsFileSystem(std::wstring_view name);
// Whether a whole path is short enough for the system's file calls.
bool PathFitsFileSystem(std::wstring_view path);
// The platform's separator and the suffix of executables ("" on Linux).
extern const wchar_t kPathSeparator;
extern const wchar_t* const kExecutableSuffix;

// The updater's name inside a package and on disk ("Fetchwell" on Linux).
inline std::wstring UpdaterExecutableName() { return std::wstring(L"Fetchwell") + kExecutableSuffix; }

}  // namespace fw
