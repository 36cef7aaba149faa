#pragma once
// The updater that runs from the program folder it works on. Every update
// copies Fetchwell into the program folder, so users start that copy; a
// restore (or the settle of one, or a rollback) must then write or remove
// the very file that runs. Windows will not let a running executable be
// replaced or removed, only renamed: the running file is moved aside to its
// ".old" name and a copy of it takes its place, so that the program keeps
// its image under the new name and the folder's file is a file like any
// other. The next start from the folder removes the ".old" file, as after
// a self-update. Where a new file may always take a running file's name
// (Linux) nothing is moved.

#include <string>

namespace fw {

enum class UpdaterRelease {
  NotNeeded,  // no program holds the folder's updater
  SetAside,   // the running file is now NAME.old; a copy of it stands at NAME
  Failed,     // error says why; the folder is as it was
};

// Frees the folder's updater file when a running program holds it.
UpdaterRelease ReleaseHeldUpdater(const std::wstring& folder, std::wstring& error);

// The log line for a release that happened: what was moved where, and when it goes.
std::wstring UpdaterSetAsideLine(const std::wstring& folder);

// Which running programs hold the file `name` (relative, "/" between
// folders) of folder, for a message that tells the user what to close:
// "Quarrix.exe (process 812)" when the file is the executable of processes
// running from there; empty when that cannot be told.
std::wstring DescribeFileHolder(const std::wstring& folder, const std::wstring& name);

}  // namespace fw
