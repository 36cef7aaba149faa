#pragma once
// File-system queries and tree operations. None throws; each reports by its
// result alone and the caller words the failure. Safe on any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

bool PathExists(const std::wstring& path);    // anything at the path (links are followed)
bool FileExists(const std::wstring& path);    // exists and is not a folder
bool FolderExists(const std::wstring& path);  // exists and is a folder
// True when the folder has no entries, or cannot be listed (missing, a file,
// no access): callers that mean an existing empty folder test FolderExists first.
bool IsFolderEmpty(const std::wstring& folder);
// Creates the folder and its missing parents. True when something exists at
// the path afterwards; false for a relative path or a folder that cannot be made.
bool CreateFolderTree(const std::wstring& path);
// Removes the folder with everything inside it. Symbolic links are removed,
// never followed; protected content is made removable first. Goes on past
// entries that resist; true only when the folder itself is gone.
bool DeleteFolderTree(const std::wstring& folder);
// Removes the folder when it is empty; true when it is gone afterwards.
bool RemoveEmptyFolder(const std::wstring& folder);
// Names of the folder's subfolders, in no particular order. Links (and
// junctions) to folders are not listed: nothing reached through one is ever
// taken for Fetchwell's own. Empty when the folder cannot be listed.
std::vector<std::wstring> ListSubfolders(const std::wstring& folder);
// Size in bytes of a regular file; 0 when there is none at the path.
std::uint64_t GetFileSize(const std::wstring& path);
// The same for the entry at the path itself: a link there is not followed
// (and counts as no file).
std::uint64_t GetFileSizeNoFollow(const std::wstring& path);
// Full path of the running executable; empty text on failure.
std::wstring GetModulePath();
// The user's home folder (never empty: "/" as a last resort).
std::wstring GetHomeFolder();
// A per-user base folder: the value of the XDG variable (e.g. "XDG_CACHE_HOME")
// when it is an absolute path, else homeRelative below the home folder
// (e.g. ".cache"). On Windows, whatever the arguments, the user's local
// application data folder. Nothing is created.
std::wstring GetXdgBaseFolder(const char* variable, std::wstring_view homeRelative);
// The value of an environment variable (empty when unset), read as the
// system keeps it: UTF-16 on Windows, file-system bytes on Linux.
std::wstring GetEnvironmentText(const char* name);

}  // namespace fw
