#pragma once
// Programs started as real child processes of a test: an argument vector and
// environment of the test's choosing, standard streams to files, and a wait
// that ends a child still running after its time-out.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace fwtest {

// Where the child's standard streams go; empty: this process's own.
struct ChildStreams {
  std::string input;
  std::string output;  // created or truncated
  std::string error;   // created or truncated
};

// This process's environment as "NAME=value" entries.
std::vector<std::string> CurrentEnvironment();

// Starts arguments[0] with the arguments and environment; 0 (and a test
// failure) when it cannot be started.
pid_t StartChild(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                 const ChildStreams& streams = {});

// Waits for the child to end: its exit code, 128 + the signal's number when a
// signal ended it, none when it still ran after the time-out (it is then
// killed and reaped).
std::optional<int> WaitForChild(pid_t pid, std::chrono::milliseconds timeout);

// Kills the child and reaps it.
void KillChild(pid_t pid);

}  // namespace fwtest
