// CMainDlg: starting and cancelling a job, and showing what its runner tells
// the window. The checks before a job, its question and how its end is
// reported are the window model's.
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include "choice/job_start.h"
#include "choice/job_texts.h"
#include "choice/window_decisions.h"
#include "net/http_client.h"
#include "ui/elide_text.h"
#include "ui/log_view.h"
#include "ui/main_dlg.h"
#include "ui/message_box.h"
#include "ui/qt_text.h"

namespace fw {
namespace {

const wchar_t kAppCaption[] = L"Norvik Online Updater";

}  // namespace

void CMainDlg::OnOK() {
  if (runner->IsRunning() || startCheck->IsRunning()) return;
  std::optional<MainWindowModel::StartCheck> start = model.PrepareStart(environment.job);
  if (!start) return;
  // One job per folder, and everything that would make it fail later found
  // before the first byte. On a slow link that takes a while: it runs beside
  // the window, which says what it checks and stays usable.
  auto result = std::make_shared<JobStartCheck>();
  model.SetChecking(true);
  setCursor(Qt::BusyCursor);
  UpdateControls();
  ShowProgressText(start->checkingText);
  std::wstring error;
  const bool started = startCheck->Start([run = start->run, result] { *result = run(); },
                                         [this, request = std::move(start->request), result]() mutable {
                                           OnChecked(std::move(request), *result);
                                         },
                                         error);
  if (!started) {
    EndChecking();
    AppendLog(L"Error: the check before the job could not be started - " + error);
  }
}

void CMainDlg::EndChecking() {
  model.SetChecking(false);
  unsetCursor();
  ShowProgressText(L"");
  UpdateControls();
}

void CMainDlg::OnChecked(JobRequest request, const JobStartCheck& result) {
  EndChecking();
  // Closed meanwhile: nothing starts behind the user's back.
  if (closedWhileChecking) return;
  if (!model.StillChosen(request)) {
    AppendLog(ChoiceChangedText(model.View().startCaption));
    return;
  }
  if (!ShowCheck(result)) return;
  // Warnings go into the question; started with -auto they stay in the log.
  if (!options.autoRun && ShowMessageBox(this, result.question, L"Confirm", MessageButtons::YesNo,
                                         MessageIcon::Warning) != MessageAnswer::Yes) {
    return;
  }
  RunJob(std::move(request), result.sizes);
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

bool CMainDlg::ShowCheck(const JobStartCheck& check) {
  for (const std::wstring& line : check.logLines) AppendLog(line);
  if (check.outcome == JobStartCheck::Outcome::Ready) return true;
  ShowMessageBox(this, check.boxText, kAppCaption, MessageButtons::Ok, MessageIcon::Error);
  return false;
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
  model.SetJobRunning(runner->IsRunning());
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
  if (success && !wayBackDoneLine.empty()) AppendLog(wayBackDoneLine);
  wayBackDoneLine.clear();
  const JobEndReport report = model.EndJob(runner->Job(), success, options.autoRun);
  // Only an automatic run reports its job's end to its caller; a person saw it.
  if (options.autoRun) exitCode = static_cast<int>(report.exitStatus);
  if (success) {
    progressBar->setValue(1000);
    progressBar->setFormat(QStringLiteral("100%"));
  }
  UpdateControls();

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
}

}  // namespace fw
