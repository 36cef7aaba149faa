#pragma once
// Fetchwell.exe's working window (dialog 101): the user picks the folder,
// product, version, channel, build and machine configuration, starts,
// cancels and restores, and watches the job in the coloured log and the
// progress bar. Every decision comes from the window model and the shared
// job runner; this class only shows them and carries the user's acts there.

#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "choice/job_progress.h"
#include "choice/job_start.h"
#include "choice/main_window_model.h"
#include "runner/background_work.h"
#include "runner/job_runner.h"
#include "runner/queued_ui_dispatcher.h"
#include "startup/log_file.h"
#include "startup/options.h"
#include "win/log_view.h"

namespace fw::win {

class MainWindow final : private IJobView {
 public:
  // The timer that closes the window after a successful job.
  static constexpr UINT_PTR kCloseTimer = 1;

  // The client is shared and outlives the window; startupLines open the log.
  MainWindow(HttpClient& client, UpdaterOptions options, WindowPreferences preferences,
             std::vector<std::wstring> startupLines);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Shows the window modally until it closes; the run's exit status (WindowExit).
  int Run();

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void OnInitDialog();
  void OnCommand(int id, int code);
  void Render();
  void AppendLog(const std::wstring& line);
  // The bar's position (0 to 1000) and the job's percentage written over it.
  void ShowBar(int position, const std::wstring& text);

  // Size and place: the log takes the room; the size is kept per user and scale.
  void CaptureLayout();
  void Layout();
  void RestoreSize();
  void SaveSize();
  // The folder the window opens on, and keeping it for the next start.
  std::wstring StartFolder() const;
  void RememberFolder();
  std::wstring SizeFilePath() const;

  // Jobs.
  void OnOK();
  // The check before the job has ended: its question, then the job.
  void OnChecked(JobRequest request, const JobStartCheck& check);
  void OnCancel();
  void OnRestore();
  // The way back from a bad installed build by the restore of a good
  // build's backup; asked first unless the start is automatic.
  void StartWayBackRestore(bool ask);
  void OnBrowse();
  void RunJob(JobRequest request, const JobSizes& sizes);
  void Close(INT_PTR result);

  // IJobView, on the GUI thread.
  void OnJobLog(const std::wstring& line) override;
  void OnJobProgress(const JobProgress& progress) override;
  bool OnJobConfirm(const std::wstring& text) override;
  void OnJobWarning(const std::wstring& text) override;
  void OnJobDone(bool success) override;

  HttpClient& client_;
  UpdaterOptions options_;
  std::vector<std::wstring> startupLines_;
  HWND window_ = nullptr;
  // The window the runner's worker wakes; set while the window exists.
  std::atomic<HWND> wakeWindow_{nullptr};
  LogFile logFile_;
  LogView log_;
  MainWindowModel model_;
  // The runner's way onto this thread; declared before the runner, so it outlives it.
  std::unique_ptr<QueuedUiDispatcher> dispatcher_;
  std::unique_ptr<JobRunner> runner_;
  // The check before a job, beside the window.
  std::unique_ptr<BackgroundWork> check_;
  JobProgressDisplay progressDisplay_;
  bool suppressFolderChange_ = false;
  // The cancel question is open; the job's end that arrived meanwhile waits for it to close.
  bool cancelQuestionOpen_ = false;
  std::optional<bool> endWhileAsking_;
  std::wstring wayBackDoneLine_;  // logged when the running way back ends well
  int exitCode_ = 0;
  HBRUSH statusErrorBrush_ = nullptr;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;

  // What the lists show now, so they are refilled only when their items change.
  std::vector<std::wstring> shownVersions_;
  std::vector<std::wstring> shownBuilds_;
  std::vector<std::wstring> shownConfigs_;

  // The template's client size and each control's place in it.
  SIZE baseClient_{};
  std::map<int, RECT> baseRects_;
  SIZE minimumTrack_{};
  bool installOptionsShown_ = false;
};

}  // namespace fw::win
