/*
 * Starts test children with posix_spawn from copies of the given argument and environment vectors,
 * sending any standard stream named in ChildStreams to a file, and ends them either by polling
 * waitpid until a time-out or by killing them. WaitForChild falls back on KillChild, so a child
 * that overruns is reaped, not left behind. CurrentEnvironment copies environ, so a caller can
 * pass this process's variables on, edited or not.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/wait_until.h"

extern char** environ;

namespace fwtest {
namespace {

// Builds the null-terminated char* array that posix_spawn expects; the pointers point into texts,
// so texts must stay alive and unchanged while the array is used.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
  return environment;
}

pid_t StartChild(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                 const ChildStreams& streams) {
  // Copies, because Pointers needs writable strings that live until posix_spawn returns.
  std::vector<std::string> argumentCopy = arguments;
  std::vector<std::string> environmentCopy = environment;
  const std::vector<char*> argv = Pointers(argumentCopy);
  const std::vector<char*> envp = Pointers(environmentCopy);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!streams.input.empty())
    posix_spawn_file_actions_addopen(&actions, 0, streams.input.c_str(), O_RDONLY, 0);
  if (!streams.output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, streams.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (!streams.error.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, streams.error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = 0;
  // argv[0] is taken as the path itself, since posix_spawn does not search PATH, so callers give a
  // path such as "/bin/true".
  const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(result, 0) << arguments.front();
  return result == 0 ? pid : 0;
}

std::optional<int> WaitForChild(pid_t pid, std::chrono::milliseconds timeout) {
  int status = 0;
  // Polls every 20 ms with WNOHANG; waitpid returns pid only once the child has ended, and that
  // call also reaps it.
  if (!WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout,
                 std::chrono::milliseconds(20))) {
    KillChild(pid);
    return std::nullopt;
  }
  // A child ended by SIGKILL (9) gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void KillChild(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace fwtest
