// CMainDlg: starting and cancelling a job, and showing what its runner tells
// the window. Before a job starts: nobody else may hold the folder, and the
// check before the first byte finds what would make it fail later.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include "choice/installed_state.h"
#include "choice/job_choice.h"
#include "choice/job_start.h"
#include "choice/job_texts.h"
#include "choice/window_decisions.h"
#include "common/text.h"
#include "common/work_root.h"
#include "jobs/apply_journal.h"
#include "jobs/folder_lock.h"
#include "jobs/preflight.h"
#include "net/http_client.h"
#include "ui/elide_text.h"
#include "ui/log_view.h"
#include "ui/main_dlg.h"
#include "ui/message_box.h"
#include "ui/qt_text.h"
#include "ui/wait_cursor.h"

namespace fw {
namespace {

const wchar_t kAppCaption[] = L"Norvik Online Updater";

}  // namespace

void CMainDlg::OnOK() {
  // After a success the window is about to close; a job started now would be
  // cancelled by that close halfway through.
  if (runner->IsRunning() || closeTimer->isActive()) return;
  std::wstring reason;
  if (!CanStart(reason)) return;
  StartJob();
}

void CMainDlg::OnCancel() {
  if (!runner->IsRunning()) {
    done(QDialog::Rejected);
    return;
  }
  // Once the flag is set the job is on its way out; asking again is pointless.
  if (runner->CancelRequested()) return;
  if (ShowMessageBox(this, L"Cancel the running operation?", L"Cancel", MessageButtons::YesNo,
                     MessageIcon::Question) != MessageAnswer::Yes) {
    return;
  }
  // The job may have ended while the question was open: then nothing is left
  // to cancel, and no line may follow its "Done".
  if (runner->RequestCancel()) AppendLog(L"Cancel requested...");
}

bool CMainDlg::FolderIsFree(const std::wstring& folder) {
  const std::wstring stateFolder = ResolvedEnvironment(environment.job).stateFolder;
  const std::wstring holder = DescribeFolderHolder(stateFolder, folder);
  if (holder.empty()) return true;
  AppendLog(L"Error: " + holder + L".");
  ShowMessageBox(this, L"Cannot start: " + holder + L".\r\n\r\nTry again when it has finished.", kAppCaption,
                 MessageButtons::Ok, MessageIcon::Error);
  return false;
}

void CMainDlg::StartJob() {
  const JobChoice choice = CurrentChoice();
  std::wstring reason;
  if (!CanStartJob(choice, reason)) return;
  JobRequest request = MakeJobRequest(choice);

  // One job per folder: another Fetchwell working on it is told before anything starts.
  if (!FolderIsFree(request.targetFolder)) return;

  // Everything that would make the job fail later is found before the first byte.
  PreflightReport report;
  {
    const WaitCursor waitCursor;
    report = CheckBeforeDownload(*httpClient, request, environment.job);
  }
  for (const std::wstring& line : report.LogLines()) AppendLog(line);
  if (report.HasBlocking()) {
    ShowMessageBox(this, L"The job cannot start:\r\n\r\n" + report.Summary(), kAppCaption, MessageButtons::Ok,
                   MessageIcon::Error);
    return;
  }
  // Warnings go into the question; started with -auto they stay in the log.
  std::vector<std::wstring> notes = FindingTexts(report, PreflightFinding::Severity::Warning);
  const InstalledRecord* record = installed ? &*installed : nullptr;
  const std::vector<std::wstring> intentNotes = IntentNotes(IntentOf(record, request), record);
  notes.insert(notes.begin(), intentNotes.begin(), intentNotes.end());
  if (!options.autoRun && ShowMessageBox(this, BuildConfirmationText(request, notes), L"Confirm",
                                         MessageButtons::YesNo, MessageIcon::Warning) != MessageAnswer::Yes) {
    return;
  }
  RunJob(std::move(request), JobSizes{report.packageBytes, report.folderBytes, 0});
}

void CMainDlg::RunJob(JobRequest request, const JobSizes& sizes) {
  progressDisplay = JobProgressDisplay(PlanJobProgress(request, sizes));
  progressFullText.clear();
  progressText->clear();
  progressText->setToolTip(QString());
  progressBar->setValue(0);
  progressBar->setFormat(QStringLiteral("0%"));
  AppendLog(L"");
  std::wstring error;
  if (!runner->Start(httpClient, std::move(request), environment.job, error)) {
    AppendLog(L"  Error: the worker thread could not be started - " + error);
  }
  UpdateControls();
}

void CMainDlg::OnJobLog(const std::wstring& line) { AppendLog(line); }

void CMainDlg::OnJobProgress(const JobProgress& progress) {
  const std::optional<ProgressDisplay> display = progressDisplay.Show(progress, NowMs());
  if (!display) return;
  progressBar->setValue(display->barPosition);
  progressBar->setFormat(QStringFromWide(display->barText));
  ShowProgressText(display->text);
}

void CMainDlg::ShowProgressText(const std::wstring& text) {
  progressFullText = text;
  // Too long for the label: cut after a whole word; the full line is the tool tip.
  const QString full = QString::fromStdWString(text);
  progressText->setText(ElideAtWord(progressText->fontMetrics(), full, progressText->width()));
  progressText->setToolTip(full);
}

bool CMainDlg::OnJobConfirm(const std::wstring& text) {
  return ShowMessageBox(this, text, L"Confirm", MessageButtons::YesNo, MessageIcon::Warning) ==
         MessageAnswer::Yes;
}

void CMainDlg::OnJobWarning(const std::wstring& text) {
  ShowMessageBox(this, text, L"Warning", MessageButtons::Ok, MessageIcon::Warning);
}

void CMainDlg::OnJobDone(bool success) {
  const UpdateJob* job = runner->Job();
  const JobEndReport report = DecideJobEnd(JobEndFactsOf(job, success, options.autoRun));
  // Only an automatic run reports its job's end to its caller; a person saw it.
  if (options.autoRun) exitCode = static_cast<int>(report.exitStatus);
  if (success) {
    progressBar->setValue(1000);
    progressBar->setFormat(QStringLiteral("100%"));
  }
  // After a successful install the folder holds the product: it now reads as an update.
  suggestionBase.clear();
  lastSuggestion.clear();
  EvaluateTargetFolder();

  if (!report.message.empty()) {
    const MessageIcon icon = report.icon == EndIcon::Error     ? MessageIcon::Error
                             : report.icon == EndIcon::Warning ? MessageIcon::Warning
                                                               : MessageIcon::Information;
    ShowMessageBox(this, report.message, kAppCaption, MessageButtons::Ok, icon);
  }
  if (report.closeWindow) {
    // A box the user has read may close the window at once; otherwise the
    // last lines stay visible for a moment.
    if (!report.message.empty()) {
      done(QDialog::Accepted);
      return;
    }
    closeTimer->start();
  }
  // The Restore button must not offer a job the close would cut off.
  UpdateControls();
}

}  // namespace fw
