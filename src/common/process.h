#pragma once
// Starting other programs and watching processes by their id.

#include <cstdint>
#include <string>

namespace fw {

// Starts programPath with the arguments that argumentText splits into
// (SplitArguments), in workingFolder (empty: the caller's folder), detached in
// a session of its own; never waits for it. On failure sets error to
// "Failed to start: PATH - SYSTEM TEXT" and returns false.
bool LaunchProcess(const std::wstring& programPath, const std::wstring& argumentText,
                   const std::wstring& workingFolder, std::wstring& error);

std::uint32_t CurrentProcessId();

// True when a process with this id exists and may be signalled by us; a
// process we are not allowed to signal counts as not running.
bool IsProcessRunning(std::uint32_t pid);

// Waits up to timeoutMs for the process to end. True when it is gone.
bool WaitForProcessExit(std::uint32_t pid, int timeoutMs);

}  // namespace fw
