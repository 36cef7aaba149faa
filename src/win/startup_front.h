#pragma once
// Fetchwell.exe's side of start-up: the splash with its cancellable first
// server check, the server choice and the self-update question, as Win32
// dialogs over the shared start-up sequence. GUI thread only.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "startup/startup_sequence.h"

namespace fw::win {

class StartupFront final : public IStartupFront {
 public:
  StartupFront() = default;
  ~StartupFront() override;
  StartupFront(const StartupFront&) = delete;
  StartupFront& operator=(const StartupFront&) = delete;

  void ShowSplash() override;
  void CloseSplash() override;
  void ShowStatus(const std::wstring& text) override;
  bool CheckFirstServer(HttpClient& client, std::chrono::milliseconds timeout, std::wstring& error) override;
  bool AskForOtherServer(HttpClient& client, const std::wstring& message, int initialSelection) override;
  bool AskContinueWithCurrentUpdater(const std::wstring& error) override;
  void ReportLine(const std::wstring& line) override { lines_.push_back(line); }
  void ShowStartupError(const std::wstring& text) override;
  FetchResult DownloadUpdater(const BuildInfo& package, const DownloadFn& download) override;

  std::vector<std::wstring> TakeLines() { return std::move(lines_); }

 private:
  static INT_PTR CALLBACK SplashProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Handles every waiting message of the thread (the splash gets no loop of its own).
  void PumpMessages();
  // Runs work on a thread of its own while the splash stays painted and
  // offers Cancel; tick runs on this thread every 100 ms meanwhile.
  void RunBehindSplash(const std::function<void()>& work, const std::function<void()>& tick);
  // Writes the splash's status line and lays the splash out for it.
  void SetStatus(const std::wstring& text);

  HWND splash_ = nullptr;
  bool cancelled_ = false;
  std::vector<std::wstring> lines_;
};

// Runs the server choice (dialog 103) modally: true once a server passed its
// check, which has made it the client's current server.
bool ChooseServer(HWND owner, HttpClient& client, const std::wstring& message, int initialSelection);

}  // namespace fw::win
