#pragma once
// Finding the product's running processes by where their executable lies, and
// asking or forcing them to end. The portable close step is in close_program.cpp;
// this is its operating-system part.

#include <cstdint>
#include <string>
#include <vector>

namespace fw {

// Ids of the processes whose executable is exactly folder/exeName (the file
// lies directly in the folder, not below it). The folder is compared by its
// resolved real path, so a folder reached through a link still matches.
// Processes that cannot be inspected are not listed. Empty on any failure.
std::vector<std::uint32_t> FindProcessesByImage(const std::wstring& exeName, const std::wstring& folder);

// What became of a request to a process.
enum class ProcessRequest {
  Sent,     // it went out (to every window of the process, where it has any)
  NotSent,  // the process is gone, or no longer runs exeName from folder (its id was reused)
  Denied,   // the system refused it: the process runs with rights this one lacks
            // (on Windows, elevated while this program is not)
};

// The polite close request (SIGTERM on Linux, WM_CLOSE to the process's
// windows on Windows). Nothing is sent when the process is gone or no longer
// runs exeName from folder.
ProcessRequest RequestProcessClose(std::uint32_t pid, const std::wstring& exeName,
                                   const std::wstring& folder);

// Ends the process at once (SIGKILL on Linux), under the same identity check.
ProcessRequest ForceProcessEnd(std::uint32_t pid, const std::wstring& exeName, const std::wstring& folder);

}  // namespace fw
