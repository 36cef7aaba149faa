// Stop requests on Windows: Ctrl+C, Ctrl+Break and the console window being
// closed reach a handler that only signals an event; the main thread waits
// on it. The end of the user's session does not reach that handler: a
// program that loads user32 (as this one does) gets no logoff or shutdown
// events there, only the session messages to its top-level windows. A hidden
// window on a thread of its own takes them.
#include <windows.h>

#include <atomic>

#include "cli/stop_signals.h"
#include "common/handles_win.h"

namespace fw {
namespace {

std::atomic<HANDLE> stopEvent{nullptr};
// How long a closing console or an ending session waits for the program to
// put things in order; the system ends the process soon after we return.
constexpr DWORD kCloseGraceMs = 5000;
constexpr const wchar_t* kSessionWindowClass = L"FetchwellCliSession";

// Set once the program has put things in order (the job has ended and its
// work folder is gone). Created once and never closed: a handler may still
// be waiting on it while the program ends.
HANDLE CleanedUpEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

void RequestStop() {
  if (const HANDLE event = stopEvent.load()) SetEvent(event);
}

// Called where the system ends the process as soon as the caller returns.
void AwaitCleanUp() {
  if (const HANDLE cleanedUp = CleanedUpEvent()) WaitForSingleObject(cleanedUp, kCloseGraceMs);
}

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (!stopEvent.load()) return FALSE;
  RequestStop();
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) AwaitCleanUp();
  return TRUE;
}

LRESULT CALLBACK SessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      // The session may end. Stopping waits for the answer: another program
      // may still keep the session from ending, and then the job goes on.
      return TRUE;
    case WM_ENDSESSION:
      if (wParam) {
        RequestStop();
        AwaitCleanUp();
      }
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

HWND sessionWindow = nullptr;  // null when it could not be made
// A system thread rather than std::thread: an exit() while it runs must not
// meet a joinable std::thread among the globals.
UniqueHandle sessionThread;

// The session window's thread: makes the window, reports it through `ready`
// and serves it until it is closed.
DWORD WINAPI ServeSessionWindow(void* ready) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = SessionWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kSessionWindowClass;
  RegisterClassW(&windowClass);  // fails harmlessly when a former StopSignals registered it
  // A top-level window, never shown: message-only windows get no session messages.
  sessionWindow = CreateWindowExW(0, kSessionWindowClass, L"fetchwell-cli", WS_OVERLAPPED, 0, 0, 0, 0,
                                  nullptr, nullptr, instance, nullptr);
  const bool made = sessionWindow != nullptr;
  SetEvent(static_cast<HANDLE>(ready));
  if (!made) return 1;
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

}  // namespace

StopSignals::StopSignals() {
  ResetEvent(CleanedUpEvent());
  stopEvent.store(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  const UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  sessionThread = UniqueHandle(CreateThread(nullptr, 0, ServeSessionWindow, ready.Get(), 0, nullptr));
  if (sessionThread.IsValid()) WaitForSingleObject(ready.Get(), INFINITE);
}

StopSignals::~StopSignals() {
  // Everything is in order now: a console or session that is ending may end
  // the process.
  SetEvent(CleanedUpEvent());
  if (sessionWindow) PostMessageW(sessionWindow, WM_CLOSE, 0, 0);
  if (sessionThread.IsValid()) WaitForSingleObject(sessionThread.Get(), INFINITE);
  sessionThread.Reset();
  sessionWindow = nullptr;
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

const char* StopRequestNames() { return "Ctrl+C, Ctrl+Break, closing the console or the end of the session"; }

}  // namespace fw
