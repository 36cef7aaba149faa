#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

#include "cli/stop_signals.h"

namespace fw {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // A closed terminal or a dropped SSH session: the job cleans up as for any stop.
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::~StopSignals() {
  // A request that came in after the work was done is dropped, not turned
  // into the default action of ending the process by the signal.
  const sigset_t set = StopSet();
  const timespec none{};
  while (sigtimedwait(&set, nullptr, &none) > 0) {
  }
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool StopSignals::Wait(std::chrono::milliseconds timeout) {
  const sigset_t set = StopSet();
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  wait.tv_nsec = static_cast<long>(timeout.count() % 1000) * 1000000L;
  return sigtimedwait(&set, nullptr, &wait) > 0;
}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

const char* StopRequestNames() { return "SIGINT (Ctrl+C), SIGTERM or SIGHUP"; }

}  // namespace fw
