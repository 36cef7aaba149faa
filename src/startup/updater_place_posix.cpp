#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/text.h"
#include "startup/updater_place.h"

extern char** environ;

namespace fw {
namespace {

// dpkg's own query program, by its fixed place: never one a PATH picks.
const char kDpkgQuery[] = "/usr/bin/dpkg-query";
constexpr std::chrono::seconds kQueryTimeout{10};

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The output of dpkg-query -S for the path; empty when it cannot be asked,
// finds nothing or takes too long.
std::string AskDpkg(const std::string& path) {
  if (::access(kDpkgQuery, X_OK) != 0) return {};
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string argument0 = kDpkgQuery;
  std::string search = "--search";
  std::string pathArgument = path;
  char* argv[] = {argument0.data(), search.data(), pathArgument.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, kDpkgQuery, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  std::string output;
  if (spawned == 0) {
    ::fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + kQueryTimeout;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
      if (got > 0) {
        output.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got == 0) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        output.clear();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) output.clear();
  }
  ::close(pipeEnds[0]);
  return output;
}

// The package that lists exactly this path ("pkg: /path" or "pkg1, pkg2: /path").
std::string DpkgOwner(const std::string& path) {
  // dpkg-query matches its argument as a pattern; such a name is not asked.
  if (path.find_first_of("*?[\\") != std::string::npos) return {};
  const std::string output = AskDpkg(path);
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    if (StartsWith(line, "diversion by ")) continue;
    const std::size_t separator = line.find(": ");
    if (separator != std::string::npos && line.substr(separator + 2) == path)
      return line.substr(0, separator);
  }
  return {};
}

}  // namespace

std::wstring SystemOwnedUpdaterReason(const std::wstring& executablePath) {
  const std::string path = WideToSystemBytes(executablePath);
  // Below /usr (but for /usr/local, which is the administrator's) files are the packages'.
  if (StartsWith(path, "/usr/") && !StartsWith(path, "/usr/local/")) {
    return L"it lies below /usr, which the system's package manager keeps";
  }
  if (::access(path.c_str(), W_OK) != 0) return L"you cannot write it";
  const std::string owner = DpkgOwner(path);
  if (!owner.empty()) return L"it belongs to the package " + EscapeControlCharacters(Utf8ToWide(owner));
  return {};
}

}  // namespace fw
