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

// How a program that was started and watched for a while fared.
struct StartWatch {
  bool ended = false;          // false: still running when the time was up (it is left running)
  bool abnormal = false;       // ended by a crash: see AbnormalEnd
  std::uint32_t exitCode = 0;  // when it ended normally: its exit code
  std::wstring how;  // worded for the log: "was killed by signal 11 (SIGSEGV)", "exited with code 3"
};

// Starts programPath as LaunchProcess does (no arguments) and watches it for
// watchMs. An abnormal end is what a program that cannot run leaves: on
// Linux death by a signal of the crash kind (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT, SIGSYS, SIGTRAP, SIGXCPU, SIGXFSZ; not SIGTERM, SIGKILL,
// SIGINT or SIGQUIT, which someone sends) or exit code 127, which the
// system's loader uses when a library the program needs is missing; on
// Windows an exit code of the NTSTATUS error class (0xC0000000 and above,
// an unhandled exception or a missing DLL), but not the end by Ctrl+C. Any
// other exit code is a normal end. False with error when it did not start.
bool StartAndWatchProcess(const std::wstring& programPath, const std::wstring& workingFolder, int watchMs,
                          StartWatch& watch, std::wstring& error);

std::uint32_t CurrentProcessId();

// True when a process with this id exists and may be signalled by us; a
// process we are not allowed to signal counts as not running.
bool IsProcessRunning(std::uint32_t pid);

// Waits up to timeoutMs for the process to end. True when it is gone.
bool WaitForProcessExit(std::uint32_t pid, int timeoutMs);

}  // namespace fw
