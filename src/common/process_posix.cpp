/*
 * Starts and watches child processes on POSIX. SpawnDetached builds an argv from the program path
 * and the split argument text, then starts the child with posix_spawn in a new session with an
 * empty signal mask; LaunchProcess and StartAndWatchProcess both use it. Each child they start is
 * reaped by waitpid, either in the watch loop or by a detached thread. IsProcessRunning probes
 * with signal 0, and WaitForProcessExit waits on a pidfd, falling back to polling with that probe
 * when no pidfd can be opened.
 */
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

// Owns the spawn attribute and file action objects so they are destroyed on every return from
// SpawnDetached; copying is deleted because two copies would destroy the same objects twice.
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

// Checks IsProcessRunning every 20 ms until the deadline; true as soon as the process no longer
// answers the probe.
bool WaitByProbing(std::uint32_t pid, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (!IsProcessRunning(pid)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

namespace {

// Spawns the program detached in a session of its own; its pid, or 0 with error set.
pid_t SpawnDetached(const std::wstring& programPath, const std::wstring& argumentText,
                    const std::wstring& workingFolder, std::wstring& error) {
  // argv[0] is the program path itself, in system bytes; args must outlive argv, whose pointers
  // refer into those strings' buffers.
  std::vector<std::string> args{WideToSystemBytes(programPath)};
  for (const std::wstring& argument : SplitArguments(argumentText))
    args.push_back(WideToSystemBytes(argument));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  const std::string folder = WideToSystemBytes(workingFolder);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());
  // SETSID puts the child in a new session away from our terminal; SETSIGMASK with an empty set
  // stops the child from inheriting signals blocked in the calling thread.
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attributes, &none);

  pid_t pid = 0;
  // posix_spawn reports failure by its return value, not by errno, so that value is what
  // SystemErrorText receives.
  const int result =
      posix_spawn(&pid, args[0].c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (result != 0) {
    error = L"Failed to start: " + programPath + L" - " + SystemErrorText(static_cast<std::uint32_t>(result));
    return 0;
  }
  return pid;
}

// The signals a program dies of when it crashes, as opposed to those someone sends it.
bool IsCrashSignal(int signal) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGABRT:
    case SIGSYS:
    case SIGTRAP:
    case SIGXCPU:
    case SIGXFSZ:
      return true;
    default:
      return false;
  }
}

// The loader's exit code when the program cannot be loaded (a library it needs is missing).
constexpr int kLoaderFailedExit = 127;

void DescribeEnd(int status, StartWatch& watch) {
  watch.ended = true;
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    // sigabbrev_np gives the name without the "SIG" prefix, or null for an unknown number, hence
    // "SIG%s" and the "?" fallback.
    const char* name = sigabbrev_np(signal);
    watch.abnormal = IsCrashSignal(signal);
    watch.how =
        FormatText(L"was killed by signal %d (SIG%s)", signal, Utf8ToWide(name != nullptr ? name : "?"));
    return;
  }
  watch.exitCode = static_cast<std::uint32_t>(WEXITSTATUS(status));
  watch.abnormal = watch.exitCode == kLoaderFailedExit;
  watch.how = watch.abnormal ? std::wstring(
                                   L"exited with code 127 (it could not be loaded: a library it needs "
                                   L"may be missing)")
                             : FormatText(L"exited with code %u", watch.exitCode);
}

}  // namespace

bool LaunchProcess(const std::wstring& programPath, const std::wstring& argumentText,
                   const std::wstring& workingFolder, std::wstring& error) {
  const pid_t pid = SpawnDetached(programPath, argumentText, workingFolder, error);
  if (pid == 0) return false;
  // The child is not watched, only reaped when it ends so it leaves no zombie.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

bool StartAndWatchProcess(const std::wstring& programPath, const std::wstring& workingFolder, int watchMs,
                          StartWatch& watch, std::wstring& error) {
  watch = {};
  const pid_t pid = SpawnDetached(programPath, L"", workingFolder, error);
  if (pid == 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(watchMs);
  for (;;) {
    int status = 0;
    // WNOHANG makes each check return at once: pid when the child has ended, 0 while it still
    // runs.
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      DescribeEnd(status, watch);
      return true;
    }
    if (ended < 0 && errno != EINTR) return true;  // not ours to watch after all: taken as running
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still running: reaped whenever it ends, never waited for.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

bool IsProcessRunning(std::uint32_t pid) {
  // pid_t is signed, so ids above INT32_MAX are refused rather than cast to a negative value,
  // which kill would treat as a process group.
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
