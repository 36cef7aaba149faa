#pragma once
// CMainDlg: Fetchwell's working window. The user picks the program folder,
// the product, version, channel, build and (for an install) the machine
// configuration, starts and cancels the job, restores a backup, and watches
// the job in the coloured log and the progress bar. Every decision comes
// from the window model and the shared checks; this class draws the model's
// view and carries the user's acts to it. The job runs in a JobRunner,
// which tells the window (its IJobView) what to show.

#include <QDialog>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "choice/folder_state.h"
#include "choice/job_progress.h"
#include "choice/main_window_model.h"
#include "choice/window_place.h"
#include "jobs/update_job.h"
#include "runner/background_work.h"
#include "runner/job_runner.h"
#include "startup/options.h"
#include "startup/settings_file.h"
#include "ui/qt_ui_dispatcher.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;

namespace fw {

class CLogView;
struct JobStartCheck;
class HttpClient;
class LogFile;

// What the window takes from outside; the defaults are the real ones. Tests
// give it their own clock and a short close delay instead of waiting.
struct MainDlgEnvironment {
  MonotonicClock clock;                        // empty: the steady clock
  std::chrono::milliseconds closeDelay{1500};  // from a successful job's end to the window's close
  JobEnvironment job;                          // what the jobs (and the check before them) use
  std::wstring stateFolder;                    // where the window keeps its size; empty: beside the log
  AdminSettings settings;                      // the administrator's: where the choices start
  // Nobody can see the window (an offscreen platform): an automatic start
  // that cannot go ahead ends the run instead of waiting for a user.
  bool windowUnseen = false;
};

class CMainDlg : public QDialog, private IJobView {
  Q_OBJECT
 public:
  // httpClient is shared and not owned; it outlives the window. The options
  // are copied; startupLines are shown first in the log. The window opens
  // its log file, lays out its controls and runs OnInitDialog (which may
  // read lists from the server) before the constructor returns.
  CMainDlg(HttpClient* httpClient, UpdaterOptions options, std::vector<std::wstring> startupLines,
           MainDlgEnvironment environment = {});
  // Stops a job that still runs and waits for it.
  ~CMainDlg() override;

  // Controls follow the model's view; called after every change of it.
  void UpdateControls();
  // Whether a job may start now; `reason` tells why not (empty on success).
  bool CanStart(std::wstring& reason) const { return model.CanStart(reason); }
  // Appends one line to the log view and the log file. GUI thread only.
  void AppendLog(const std::wstring& line);

  FolderState GetFolderState() const { return model.State(); }
  std::wstring GetStatusText() const { return model.Choice().statusText; }
  const std::wstring& GetSuggestionBase() const { return model.SuggestionBase(); }
  bool IsJobRunning() const { return runner->IsRunning(); }
  // The check before a job runs beside the window.
  bool IsChecking() const { return model.Checking(); }
  // The run's exit status (WindowExit): how an automatic job ended.
  int ExitCode() const { return exitCode; }
  // The runner of the window's jobs (tests report through it as a job would).
  JobRunner& Runner() { return *runner; }

 public slots:
  void accept() override;  // the Start button and Enter
  void reject() override;  // the Close/Cancel button and Esc
  void done(int result) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void CreateControls();
  void NameControls();
  void PlaceWindow();
  // Sizes and places the window so that, with its frame, it lies within the
  // screen's work area.
  void FitIntoWorkArea(PixelSize wanted, FrameMargins frame);
  double ScaleFactor() const;  // the screen's device pixel ratio
  void KeepFrameOnScreen();
  int frameRefits_ = 0;
  void OnInitDialog();

  // The user's acts, carried to the model.
  void OnFolderChanged();
  void OnBrowse();
  void OnProductClicked(int index);
  void OnVersionChanged();
  void OnBetaClicked();
  void OnBuildChanged();
  void OnConfigChanged();

  // Starting, cancelling and restoring.
  void OnOK();
  // The check's end, back on the GUI thread: the question, then the job.
  void OnChecked(JobRequest request, const JobStartCheck& result);
  void EndChecking();
  void OnCancel();
  void OnRestore();
  // The way back from a bad installed build by the restore of a good
  // build's backup; asked first unless the start is automatic.
  void StartWayBackRestore(bool ask);
  // The log lines of a check, and its box when it refuses; true when the job may go on.
  bool ShowCheck(const JobStartCheck& check);
  // Runs the request; progress weighted by what the job will move.
  void RunJob(JobRequest request, const JobSizes& sizes);

  // The job's reports, on the GUI thread (IJobView).
  void OnJobLog(const std::wstring& line) override;
  void OnJobProgress(const JobProgress& progress) override;
  bool OnJobConfirm(const std::wstring& text) override;
  void OnJobWarning(const std::wstring& text) override;
  void OnJobDone(bool success) override;
  void ShowProgressText(const std::wstring& text);
  void OnLicenses();
  std::uint64_t NowMs() const;

  HttpClient* httpClient;
  UpdaterOptions options;
  int exitCode = 0;
  std::vector<std::wstring> startupLines;
  MainDlgEnvironment environment;
  // What the window shows and decides; declared after the environment it starts from.
  MainWindowModel model;
  bool suppressFolderChange = false;  // set while the window writes the folder field itself
  // The runner's way onto the GUI thread; declared first, so it outlives the runner.
  std::unique_ptr<QtUiDispatcher> dispatcher;
  // Owns the job and its worker; the window shows what it is told.
  std::unique_ptr<JobRunner> runner;
  // The check before a job, beside the window.
  std::unique_ptr<BackgroundWork> startCheck;
  bool closedWhileChecking = false;
  std::wstring wayBackDoneLine;  // logged when the running way back ends well
  JobProgressDisplay progressDisplay;
  std::wstring progressFullText;  // the progress line before it is fitted to the label

  std::unique_ptr<LogFile> logFile;
  QTimer* closeTimer = nullptr;

  QLineEdit* folderEdit = nullptr;
  QPushButton* browseButton = nullptr;
  QLabel* statusLabel = nullptr;
  QRadioButton* productRadio[2] = {nullptr, nullptr};
  QLabel* versionLabel = nullptr;
  QComboBox* versionCombo = nullptr;
  QCheckBox* betaCheck = nullptr;
  QGroupBox* buildGroup = nullptr;
  QComboBox* buildCombo = nullptr;
  QGroupBox* installGroup = nullptr;
  QLabel* machineConfigLabel = nullptr;
  QComboBox* machineConfigCombo = nullptr;
  QCheckBox* desktopShortcutCheck = nullptr;
  CLogView* logView = nullptr;
  QProgressBar* progressBar = nullptr;
  QLabel* progressText = nullptr;
  QPushButton* licensesButton = nullptr;
  QPushButton* restoreButton = nullptr;
  QCheckBox* runWhenFinishedCheck = nullptr;
  QPushButton* startButton = nullptr;
  QPushButton* closeButton = nullptr;
};

}  // namespace fw
