#include "jobs/process_control.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/paths.h"
#include "common/text.h"

namespace fw {
namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

// The executable's path as the kernel knows it; a file replaced since the
// process started reads "PATH (deleted)" and still counts as PATH, so an old
// instance left running by an earlier update is found too.
std::string ExecutablePath(std::uint32_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buffer(PATH_MAX, '\0');
  const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return {};
  buffer.resize(static_cast<size_t>(length));
  if (buffer.size() > kDeletedMark.size() &&
      buffer.compare(buffer.size() - kDeletedMark.size(), kDeletedMark.size(), kDeletedMark) == 0) {
    buffer.resize(buffer.size() - kDeletedMark.size());
  }
  return buffer;
}

// The kernel reports resolved paths, so the folder is resolved as well.
std::string RealFolder(const std::wstring& folder) {
  const std::string normalized = WideToSystemBytes(NormalizePath(folder));
  char resolved[PATH_MAX];
  if (::realpath(normalized.c_str(), resolved)) return resolved;
  return normalized;
}

bool RunsImage(std::uint32_t pid, const std::string& exeName, const std::string& realFolder) {
  const std::string path = ExecutablePath(pid);
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  return parent == realFolder && path.compare(slash + 1, std::string::npos, exeName) == 0;
}

// Signals the process only while it still runs the product: the pidfd pins the
// process, so an id reused in the meantime cannot receive the signal.
ProcessRequest SignalIfSameImage(std::uint32_t pid, int signal, const std::wstring& exeName,
                                 const std::wstring& folder) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return ProcessRequest::NotSent;
  const std::string name = WideToSystemBytes(exeName);
  const std::string realFolder = RealFolder(folder);
  const auto outcome = [](bool sent) {
    if (sent) return ProcessRequest::Sent;
    return errno == EPERM ? ProcessRequest::Denied : ProcessRequest::NotSent;
  };
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) {
    if (errno != ENOSYS) return ProcessRequest::NotSent;
    if (!RunsImage(pid, name, realFolder)) return ProcessRequest::NotSent;
    return outcome(::kill(static_cast<pid_t>(pid), signal) == 0);
  }
  ProcessRequest result = ProcessRequest::NotSent;
  if (RunsImage(pid, name, realFolder)) {
    result = outcome(::syscall(SYS_pidfd_send_signal, static_cast<int>(fd), signal, nullptr, 0) == 0);
  }
  ::close(static_cast<int>(fd));
  return result;
}

}  // namespace

std::vector<std::uint32_t> FindProcessesByImage(const std::wstring& exeName, const std::wstring& folder) {
  std::vector<std::uint32_t> found;
  const std::string name = WideToSystemBytes(exeName);
  const std::string realFolder = RealFolder(folder);
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view id = entry->d_name;
    if (id.empty() || id.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const unsigned long pid = std::strtoul(entry->d_name, nullptr, 10);
    if (pid == 0 || pid > static_cast<unsigned long>(INT_MAX)) continue;
    if (RunsImage(static_cast<std::uint32_t>(pid), name, realFolder)) {
      found.push_back(static_cast<std::uint32_t>(pid));
    }
  }
  ::closedir(proc);
  return found;
}

ProcessRequest RequestProcessClose(std::uint32_t pid, const std::wstring& exeName,
                                   const std::wstring& folder) {
  return SignalIfSameImage(pid, SIGTERM, exeName, folder);
}

ProcessRequest ForceProcessEnd(std::uint32_t pid, const std::wstring& exeName, const std::wstring& folder) {
  return SignalIfSameImage(pid, SIGKILL, exeName, folder);
}

}  // namespace fw
