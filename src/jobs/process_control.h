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

// The polite close request (SIGTERM on Linux). Nothing happens when the
// process is gone or no longer runs exeName from folder (its id was reused).
void RequestProcessClose(std::uint32_t pid, const std::wstring& exeName, const std::wstring& folder);

// Ends the process at once (SIGKILL on Linux), under the same identity check.
// True when the signal was delivered.
bool ForceProcessEnd(std::uint32_t pid, const std::wstring& exeName, const std::wstring& folder);

}  // namespace fw
