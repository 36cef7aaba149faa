// Stop requests on Windows: Ctrl+C, Ctrl+Break and the console window being
// closed reach a handler that only signals an event; the main thread waits
// on it.
#include <windows.h>

#include <atomic>

#include "cli/stop_signals.h"

namespace fw {
namespace {

std::atomic<HANDLE> stopEvent{nullptr};
// How long a closing console waits for the job to put things in order; the
// system ends the process soon after the handler returns.
constexpr DWORD kCloseGraceMs = 5000;

BOOL WINAPI OnConsoleControl(DWORD type) {
  const HANDLE event = stopEvent.load();
  if (!event) return FALSE;
  SetEvent(event);
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    Sleep(kCloseGraceMs);
  }
  return TRUE;
}

}  // namespace

StopSignals::StopSignals() {
  stopEvent.store(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

StopSignals::~StopSignals() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  // A request that came in after the work was done is dropped.
  if (const HANDLE event = stopEvent.exchange(nullptr)) CloseHandle(event);
}

bool StopSignals::Wait(std::chrono::milliseconds timeout) {
  const HANDLE event = stopEvent.load();
  if (!event) return false;
  return WaitForSingleObject(event, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

// Windows has no signal for a closed pipe: the write fails by itself.
void IgnoreBrokenPipe() {}

const char* StopRequestNames() { return "Ctrl+C, Ctrl+Break or closing the console"; }

}  // namespace fw
