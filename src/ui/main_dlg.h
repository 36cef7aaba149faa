#pragma once
// CMainDlg: Fetchwell's working window. The user picks the program folder,
// the product, version, channel, build and (for an install) the machine
// configuration, starts and cancels the job, and watches it in the coloured
// log and the progress bar. The window is also the job's IJobSink: reports
// arrive on the worker thread and are handed to the GUI thread.

#include <QDialog>
#include <QRect>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/options.h"
#include "choice/folder_state.h"
#include "jobs/job_sink.h"
#include "repo/repo_types.h"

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
struct JobChoice;
class HttpClient;
class LogFile;
class UpdateJob;

class CMainDlg : public QDialog, public IJobSink {
  Q_OBJECT
 public:
  // httpClient is shared and not owned; it outlives the window. The options
  // are copied; startupLines are shown first in the log. The window opens
  // its log file, lays out its controls and runs OnInitDialog (which may
  // read lists from the server) before the constructor returns.
  CMainDlg(HttpClient* httpClient, UpdaterOptions options, std::vector<std::wstring> startupLines,
           QWidget* parent = nullptr);
  // Waits for a running worker thread (asking it to cancel first).
  ~CMainDlg() override;

  // Controls follow the state; called after every change of it.
  void UpdateControls();
  // Whether a job may start now; `reason` tells why not (empty on success).
  bool CanStart(std::wstring& reason) const;
  // Appends one line to the log view and the log file. GUI thread only.
  void AppendLog(const std::wstring& line);

  FolderState GetFolderState() const { return folderState; }
  const std::wstring& GetStatusText() const { return statusText; }
  const std::wstring& GetSuggestionBase() const { return suggestionBase; }
  bool IsJobRunning() const { return jobRunning; }

  // IJobSink, called on the worker thread.
  void OnLog(const std::wstring& line) override;
  void OnProgress(std::int32_t step, std::int32_t stepCount, const std::wstring& text,
                  std::uint64_t bytesDone, std::uint64_t bytesTotal) override;
  bool AskYesNo(JobQuestion question, const std::wstring& text) override;
  void ShowWarning(const std::wstring& text) override;

 public slots:
  void accept() override;  // the Start button and Enter
  void reject() override;  // the Close/Cancel button and Esc

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  void OnInitDialog();

  // Target folder and program detection.
  std::wstring GetTargetFolder() const;
  void EvaluateTargetFolder();
  std::wstring SuggestFolder(const std::wstring& base, const ProductInfo& product) const;
  void SelectProduct(int index);
  void OnFolderChanged();
  void OnBrowse();
  void WriteFolderField(const std::wstring& folder);
  const ProductInfo* SelectedProductInfo() const;

  // Version, build and machine-config lists.
  const VersionInfo* GetSelectedVersion() const;
  const PackageLists* GetSelectedPackageLists() const;
  const PackageLists* ReadPackageLists(const VersionInfo& version, bool beta);
  void RefreshVersionList();
  void RefreshPackageLists();
  bool IsBetaOffered() const;
  void OnVersionChanged();
  void OnBetaClicked();
  void OnListChanged();

  // Starting and cancelling a job.
  JobChoice CurrentChoice() const;  // the controls' state as a job would be built from it
  void OnOK();
  void OnCancel();
  void StartJob();

  // The job's reports, on the GUI thread.
  void OnJobLog(const std::wstring& line);
  void OnJobProgress(const JobProgress& progress);
  bool OnJobConfirm(const std::wstring& text);
  void OnJobWarning(const std::wstring& text);
  void OnJobDone(bool success);
  void OnLicenses();
  void SyncProductRadios();

  HttpClient* httpClient;
  UpdaterOptions options;
  std::vector<std::wstring> startupLines;

  FolderState folderState = FolderState::None;
  std::int32_t selectedProduct = -1;
  bool productFixed = false;
  std::wstring preferredVersionKey;
  std::wstring preferredVersionProduct;
  bool suppressFolderChange = false;
  std::wstring suggestionBase;
  std::wstring lastSuggestion;
  std::wstring statusText;
  std::map<std::wstring, PackageLists> listCache;
  std::map<std::wstring, std::wstring> listErrors;
  std::unique_ptr<UpdateJob> job;
  std::unique_ptr<std::thread> workerThread;
  bool jobRunning = false;
  std::uint64_t lastProgressTick = 0;  // worker thread only
  QRect logRectNormal;
  QRect logRectExpanded;

  // Set while the window is being destroyed: blocking questions from the
  // worker then answer at once instead of waiting for a GUI thread that is
  // itself waiting for the worker.
  std::atomic<bool> closing{false};
  // False from the worker's start until its last act.
  std::atomic<bool> workerFinished{true};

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
  QCheckBox* runWhenFinishedCheck = nullptr;
  QPushButton* startButton = nullptr;
  QPushButton* closeButton = nullptr;
};

}  // namespace fw
