#pragma once
// Operations on an installation folder as a whole, for jobs that must leave
// it exactly old or exactly new: nothing here follows a symbolic link below
// the folder it is given (the folder itself may be reached through one).
// Relative paths use "/" between components. None throws; safe on any thread.

#include <cstdint>
#include <string>
#include <vector>

// windows.h keeps a 16-bit macro of this name, which would rename GetFreeSpace below.
#undef GetFreeSpace

namespace fw {

// Names of the folder's entries (not "." and ".."), in no particular order;
// empty when it cannot be listed.
std::vector<std::wstring> ListFolderNames(const std::wstring& folder);

// Size and modification time (seconds) of a regular file; false when there is none.
bool GetFileStamp(const std::wstring& path, std::uint64_t& size, std::int64_t& modifiedTime);

// What an installed file is, without following a link at the path.
struct InstalledFileFacts {
  std::uint64_t size = 0;
  std::int64_t modifiedTime = 0;  // seconds
  unsigned modeBits = 0;          // permission bits (& 07777) where the system keeps them
  bool hasModeBits = false;
};
// False when the path is not a regular file (missing, a folder, a link).
bool GetInstalledFileFacts(const std::wstring& path, InstalledFileFacts& facts);

// Removes everything inside the folder and keeps the folder itself, also when
// it is reached through a link. True when it is empty afterwards.
bool EmptyFolder(const std::wstring& folder);

enum class LeftoverScope { FolderOnly, WholeTree };
// Removes the files named by Fetchwell's temporary pattern that an
// interrupted run left in the folder (or in its whole tree). Returns how many.
int RemoveTemporaryLeftovers(const std::wstring& folder, LeftoverScope scope);

// As ListFolderNames and RemoveTemporaryLeftovers with FolderOnly, for
// Fetchwell's own folders (journals, locks, the download cache), which may
// not be links: nothing is listed or removed when the folder itself is one
// (its parents may be).
std::vector<std::wstring> ListOwnFolderNames(const std::wstring& folder);
int RemoveOwnTemporaryLeftovers(const std::wstring& folder);
// Whether the folder is missing or a folder, not a link or anything else.
bool IsOwnFolderOrMissing(const std::wstring& folder);

// Total bytes and number of the regular files in the tree, leftovers of the
// temporary pattern not counted (what a backup of it holds).
struct TreeSize {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};
TreeSize MeasureTree(const std::wstring& folder);

enum class EntryKind { Missing, File, Folder, Other };
// What stands at root/relative, looked up component by component without
// following links (a link anywhere on the way counts as Other). *size gets
// a file's size.
EntryKind QueryEntryBelow(const std::wstring& root, const std::wstring& relative,
                          std::uint64_t* size = nullptr);
// Makes the folder root/relative and every missing folder on the way, each
// reached from its parent without following links: a link or special file
// that stands where a folder belongs is removed (never entered) and a folder
// made in its place; a regular file there is refused. The last folder is
// marked as just modified, so that a clean-up that spares recent folders
// spares it. False with the system's code when it cannot be made.
bool CreateFolderBelow(const std::wstring& root, const std::wstring& relative, std::uint32_t& errorCode);
// Removes the file (or link) at root/relative; a missing one is no error.
bool RemoveFileBelow(const std::wstring& root, const std::wstring& relative);
// Removes the folder at root/relative when it is empty.
bool RemoveEmptyFolderBelow(const std::wstring& root, const std::wstring& relative);

// Bytes an unprivileged user may still write on the file system holding the
// path (or its nearest existing parent). False when that cannot be told.
bool GetFreeSpace(const std::wstring& path, std::uint64_t& bytes);
// The path itself when it exists, else its nearest existing parent; empty
// when none exists (a relative path).
std::wstring NearestExistingPath(const std::wstring& path);
// An id of the file system holding the path (or its nearest existing
// parent): two paths with the same id share their free space.
bool GetFileSystemId(const std::wstring& path, std::uint64_t& id);
// Whether a new file can be made in the folder (one is made and removed);
// the system's code when not.
bool CanCreateFileIn(const std::wstring& folder, std::uint32_t& errorCode);

// Makes what was written to the file system holding the path durable.
void SyncFileSystemOf(const std::wstring& path);

// The path with every link resolved, for the part that exists; the rest is
// appended as given. Two spellings of one folder give the same text.
std::wstring RealPathOf(const std::wstring& path);

}  // namespace fw
