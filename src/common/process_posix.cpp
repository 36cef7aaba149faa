#include "common/process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "common/command_line.h"
#include "common/system_error.h"
#include "common/text.h"

extern char** environ;

namespace fw {
namespace {

struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

bool WaitByProbing(std::uint32_t pid, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (!IsProcessRunning(pid)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

bool LaunchProcess(const std::wstring& programPath, const std::wstring& argumentText,
                   const std::wstring& workingFolder, std::wstring& error) {
  std::vector<std::string> args{WideToSystemBytes(programPath)};
  for (const std::wstring& argument : SplitArguments(argumentText))
    args.push_back(WideToSystemBytes(argument));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  const std::string folder = WideToSystemBytes(workingFolder);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attributes, &none);

  pid_t pid = 0;
  const int result =
      posix_spawn(&pid, args[0].c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (result != 0) {
    error = L"Failed to start: " + programPath + L" - " + SystemErrorText(static_cast<std::uint32_t>(result));
    return false;
  }
  // The child is not watched, only reaped when it ends so it leaves no zombie.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

bool IsProcessRunning(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

bool WaitForProcessExit(std::uint32_t pid, int timeoutMs) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return true;
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) {
    if (errno == ESRCH) return true;
    return WaitByProbing(pid, timeoutMs);
  }
  pollfd watch{static_cast<int>(fd), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&watch, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  ::close(static_cast<int>(fd));
  return ready > 0;
}

}  // namespace fw
