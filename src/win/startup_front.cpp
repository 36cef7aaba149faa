/*
 * Runs the startup front end: a modeless splash that shows a status line, grows to fit it and
 * offers Cancel while slow work runs, plus a modal dialog for picking or typing a server.
 * RunBehindSplash is the core of the splash side. It runs the work on a worker thread while the
 * GUI thread pumps messages and calls a tick at least every 100 ms, and the tick turns the
 * splash's cancelled_ flag into a stop flag that the work polls. CheckFirstServer and
 * DownloadUpdater build on it, sharing atomics between their work and tick lambdas. ChooseServer
 * hands a ServerChoice to its dialog through lParam, and the dialog keeps it in DWLP_USER.
 */
#include "win/startup_front.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/text.h"
#include "net/http_client.h"
#include "startup/self_update.h"
#include "startup/server_check.h"
#include "startup/servers.h"
#include "win/controls.h"
#include "win/resource.h"

namespace fw::win {
namespace {

// A quiet first second: most servers answer before the user needs to know more.
constexpr DWORD kQuietMs = 1000;

// Lives on ChooseServer's stack for the whole modal life of the dialog, which reaches it through
// DWLP_USER.
struct ServerChoice {
  HttpClient* client = nullptr;
  std::wstring message;
  int initialSelection = 0;
};

INT_PTR CALLBACK ServerChoiceProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null for messages that arrive before WM_INITDIALOG stores the pointer; that case reloads it
  // from lParam.
  auto* choice = reinterpret_cast<ServerChoice*>(GetWindowLongPtrW(window, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(window, DWLP_USER, lParam);
      choice = reinterpret_cast<ServerChoice*>(lParam);
      SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(LoadProgramIcon(SM_CXICON)));
      SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(LoadProgramIcon(SM_CXSMICON)));
      SetItemText(window, IDC_SERVER_MESSAGE, choice->message);
      HWND list = GetDlgItem(window, IDC_SERVER_LIST);
      // Rows are added in the client's server order, so a list index equals a Servers() index,
      // which the connect path below relies on.
      for (const ServerEntry& server : choice->client->Servers()) {
        const std::wstring line = server.label + L"   -   " + server.url;
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
      }
      SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(choice->initialSelection), 0);
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // OK and a double-click on a row both connect; any other command except Cancel returns FALSE
      // and gets default handling.
      const bool connect = id == IDOK || (id == IDC_SERVER_LIST && HIWORD(wParam) == LBN_DBLCLK);
      if (id == IDCANCEL) {
        EndDialog(window, IDCANCEL);
        return TRUE;
      }
      if (!connect) return FALSE;
      HWND list = GetDlgItem(window, IDC_SERVER_LIST);
      const std::wstring typed = Trim(GetItemText(window, IDC_SERVER_TYPED));
      if (!typed.empty()) {
        // A typed address joins the list (unless listed) and is the one tried.
        std::wstring why;
        // The count is taken before adding: an index at or past it means the address was appended,
        // and it then gets a row to keep the indices aligned. With 3 servers, a new address
        // returns 3 and adds a row; one already at index 1 returns 1 and adds none.
        const int count = static_cast<int>(choice->client->Servers().size());
        const int added = AddTypedServer(*choice->client, typed, why);
        // A negative index means the address was refused; the reason is shown and the dialog stays
        // open.
        if (added < 0) {
          SetItemText(window, IDC_SERVER_MESSAGE, L"Cannot use this address: " + why);
          return TRUE;
        }
        if (added >= count) {
          const ServerEntry& server = choice->client->Servers().at(static_cast<std::size_t>(added));
          const std::wstring line = server.label + L"   -   " + server.url;
          SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
        }
        SetDlgItemTextW(window, IDC_SERVER_TYPED, L"");
        SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(added), 0);
      }
      // The bounds check covers LB_ERR (-1), which comes back when no row is selected; nothing
      // happens then.
      const LRESULT index = SendMessageW(list, LB_GETCURSEL, 0, 0);
      if (index < 0 || static_cast<std::size_t>(index) >= choice->client->Servers().size()) return TRUE;
      const ServerEntry server = choice->client->Servers()[static_cast<std::size_t>(index)];
      SetItemText(window, IDC_SERVER_MESSAGE, L"Connecting to " + ServerName(server) + L"...");
      // Paints the "Connecting" text before the check, which blocks this thread under a wait
      // cursor until it returns.
      UpdateWindow(window);
      std::wstring error;
      bool usable = false;
      {
        const WaitCursor waitCursor;
        usable = choice->client->CheckServer(static_cast<int>(index), error);
      }
      // Only a usable server closes the dialog; on failure it stays open with the error so that
      // another can be picked.
      if (usable) {
        EndDialog(window, IDOK);
      } else {
        SetItemText(window, IDC_SERVER_MESSAGE,
                    L"Cannot connect to " + ServerName(server) + L".\r\n" + Trim(error));
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Converts the control's screen rectangle into the dialog's client coordinates; the RECT is passed
// as two POINTs.
RECT ItemRect(HWND dialog, int id) {
  RECT rect{};
  GetWindowRect(GetDlgItem(dialog, id), &rect);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// Lays the splash out for its status text at the window's scale: the text
// gets the lines (and, for a long unbroken word, the width) it needs, Cancel
// sits below it, and the window grows to hold both. It never shrinks while
// it is open, so it does not jump from one text to the next.
void FitSplash(HWND splash) {
  HWND status = GetDlgItem(splash, IDC_SPLASH_STATUS);
  const RECT statusRect = ItemRect(splash, IDC_SPLASH_STATUS);
  const std::wstring text = GetText(status);
  HDC dc = GetDC(status);
  HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(status, WM_GETFONT, 0, 0)));
  // With DT_CALCRECT the width is kept and the word-wrapped height is computed; a single word
  // wider than the control makes right exceed it.
  RECT needed{0, 0, statusRect.right - statusRect.left, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
            DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, oldFont);
  ReleaseDC(status, dc);

  // Dialog units turned into pixels at the window's font: right holds the gap, bottom the margin.
  RECT units{0, 0, 5, 7};  // the gap above Cancel and the margin below it
  MapDialogRect(splash, &units);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(splash, MONITOR_DEFAULTTONEAREST), &monitor);
  RECT frame{};
  GetWindowRect(splash, &frame);
  const LONG widthRoom = (monitor.rcWork.right - monitor.rcWork.left) - (frame.right - frame.left);
  // How far the text overflows, limited to the room left on the monitor's work area: status 200 px
  // wide and text needing 260 gives 60, or 40 if only 40 px are left.
  const LONG wider = std::clamp<LONG>(needed.right - (statusRect.right - statusRect.left), 0, widthRoom);
  // Never below the control's current height, which is read anew on each call, so earlier growth
  // is kept.
  const LONG height = std::max(needed.bottom, statusRect.bottom - statusRect.top);
  SetWindowPos(status, nullptr, 0, 0, statusRect.right - statusRect.left + wider, height,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  RECT cancel = ItemRect(splash, IDC_SPLASH_CANCEL);
  // Cancel only ever moves down.
  const LONG cancelTop = std::max(cancel.top, statusRect.top + height + units.right);
  RECT client{};
  GetClientRect(splash, &client);
  const LONG clientWidth = client.right + wider;
  // Centred in the client area as widened by wider.
  SetWindowPos(GetDlgItem(splash, IDC_SPLASH_CANCEL), nullptr,
               (clientWidth - (cancel.right - cancel.left)) / 2, cancelTop, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The extra client height needed for Cancel and its margin; zero when they already fit.
  const LONG taller =
      std::max<LONG>(0, cancelTop + (cancel.bottom - cancel.top) + units.bottom - client.bottom);
  if (wider > 0 || taller > 0) {
    // Shifts left by half the added width so that the window grows about its centre.
    SetWindowPos(splash, nullptr, frame.left - wider / 2, frame.top, frame.right - frame.left + wider,
                 frame.bottom - frame.top + taller, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(splash, nullptr, TRUE);
}

}  // namespace

void StartupFront::SetStatus(const std::wstring& text) {
  // Identical text is skipped, so a tick that repeats the status does not lay the splash out
  // again.
  if (splash_ == nullptr || GetItemText(splash_, IDC_SPLASH_STATUS) == text) return;
  SetItemText(splash_, IDC_SPLASH_STATUS, text);
  FitSplash(splash_);
}

bool ChooseServer(HWND owner, HttpClient& client, const std::wstring& message, int initialSelection) {
  ServerChoice choice{&client, message, initialSelection};
  return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SERVER_SELECT), owner,
                         ServerChoiceProc, reinterpret_cast<LPARAM>(&choice)) == IDOK;
}

StartupFront::~StartupFront() { CloseSplash(); }

INT_PTR CALLBACK StartupFront::SplashProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* front = reinterpret_cast<StartupFront*>(GetWindowLongPtrW(window, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(window, DWLP_USER, lParam);
      SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(LoadProgramIcon(SM_CXICON)));
      SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(LoadProgramIcon(SM_CXSMICON)));
      return TRUE;
    case WM_COMMAND:
      // Esc stands for the Cancel button only while that is offered.
      if ((LOWORD(wParam) == IDC_SPLASH_CANCEL || LOWORD(wParam) == IDCANCEL) && front != nullptr &&
          IsWindowVisible(GetDlgItem(window, IDC_SPLASH_CANCEL))) {
        // Only raises the flag; the tick in RunBehindSplash passes it to the work. The button is
        // disabled so further clicks do nothing.
        front->cancelled_ = true;
        EnableItem(window, IDC_SPLASH_CANCEL, false);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

void StartupFront::ShowSplash() {
  if (splash_ == nullptr) {
    // Modeless and without an owner, so its messages are handled by PumpMessages rather than by a
    // dialog loop.
    splash_ = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SPLASH), nullptr, SplashProc,
                                 reinterpret_cast<LPARAM>(this));
  }
  if (splash_ != nullptr) {
    ShowWindow(splash_, SW_SHOW);
    PumpMessages();
  }
}

void StartupFront::CloseSplash() {
  if (splash_ != nullptr) DestroyWindow(splash_);
  splash_ = nullptr;
}

void StartupFront::PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    // Gives the splash its keyboard handling, which is how Esc reaches SplashProc as IDCANCEL.
    if (splash_ != nullptr && IsDialogMessageW(splash_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void StartupFront::ShowStatus(const std::wstring& text) {
  if (splash_ == nullptr) return;
  SetStatus(text);
  PumpMessages();
}

void StartupFront::RunBehindSplash(const std::function<void()>& work, const std::function<void()>& tick) {
  // Reset so that a cancel from an earlier run does not stop this one.
  cancelled_ = false;
  std::atomic<bool> finished{false};
  // Captures by reference; the join below keeps the caller's locals alive for as long as the
  // worker uses them.
  std::thread worker([&] {
    work();
    finished = true;
  });
  if (splash_ != nullptr) {
    EnableItem(splash_, IDC_SPLASH_CANCEL, true);
    ShowItem(splash_, IDC_SPLASH_CANCEL, true);
  }
  while (!finished.load()) {
    // Wakes on any input or after 100 ms, so the tick runs about ten times a second even when no
    // messages arrive.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    PumpMessages();
    tick();
  }
  worker.join();
  // Cancel is hidden again once the work has ended, cancelled or not.
  if (splash_ != nullptr) ShowItem(splash_, IDC_SPLASH_CANCEL, false);
}

bool StartupFront::CheckFirstServer(HttpClient& client, std::chrono::milliseconds timeout,
                                    std::wstring& error) {
  // The check runs on a thread of its own, so that the splash stays painted,
  // shows how long it has waited and offers Cancel.
  std::atomic<bool> stop{false};
  bool usable = false;
  std::wstring checkError;
  // at(0) throws std::out_of_range when the client has no servers.
  const std::wstring label = client.Servers().at(0).label;
  const ULONGLONG start = GetTickCount64();
  RunBehindSplash(
      [&] {
        usable = CheckServerWithin(
            client, 0, timeout, [&stop] { return stop.load(); }, L"Cancelled by user", checkError);
      },
      [&] {
        // Forwards a cancel to the check, which then fails with the "Cancelled by user" error.
        if (cancelled_) stop = true;
        const ULONGLONG waited = GetTickCount64() - start;
        // Quiet for the first second; after that the status counts whole seconds, so 2500 ms shows
        // "(2 s)".
        if (waited >= kQuietMs && !cancelled_ && splash_ != nullptr) {
          SetStatus(
              FormatText(L"Waiting for %s to answer (%d s)...", label, static_cast<int>(waited / 1000)));
        }
      });
  if (usable) return true;
  error = checkError;
  return false;
}

FetchResult StartupFront::DownloadUpdater(const BuildInfo& package, const DownloadFn& download) {
  // The package arrives behind the splash, which counts it and offers Cancel
  // (the running updater then goes on).
  std::atomic<std::uint64_t> bytesDone{0};
  std::atomic<std::uint64_t> bytesTotal{0};
  std::atomic<bool> stop{false};
  FetchResult result = FetchResult::Failed;
  SetStatus(UpdaterDownloadText(package.fileName, 0, 0));
  RunBehindSplash(
      [&] {
        result = download([&](std::uint64_t done, std::uint64_t total) {
          bytesDone = done;
          bytesTotal = total;
          // Returning false asks the download to stop.
          return !stop.load();
        });
      },
      [&] {
        if (cancelled_) stop = true;
        SetStatus(UpdaterDownloadText(package.fileName, bytesDone.load(), bytesTotal.load()));
      });
  // Reported as cancelled only when a stop was asked for and the download did not succeed; one
  // that finished before it saw the stop keeps Ok.
  return stop.load() && result != FetchResult::Ok ? FetchResult::Cancelled : result;
}

bool StartupFront::AskForOtherServer(HttpClient& client, const std::wstring& message, int initialSelection) {
  // The splash is hidden while the choice is open and shown again only when a server was chosen;
  // on cancel it stays hidden.
  if (splash_ != nullptr) ShowWindow(splash_, SW_HIDE);
  if (!ChooseServer(nullptr, client, message, initialSelection)) return false;
  if (splash_ != nullptr) ShowWindow(splash_, SW_SHOW);
  return true;
}

void StartupFront::ShowStartupError(const std::wstring& text) {
  // Owned by the splash; with no splash open the box has no owner.
  ShowBox(splash_, text, L"Norvik Online Updater", BoxKind::Error, false);
}

bool StartupFront::AskContinueWithCurrentUpdater(const std::wstring& error) {
  return ShowBox(splash_, ContinueWithCurrentUpdaterQuestion(error), L"Updater check", BoxKind::Warning,
                 true);
}

}  // namespace fw::win
