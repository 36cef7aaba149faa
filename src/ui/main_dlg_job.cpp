// CMainDlg: starting and cancelling a job, and the job's reports. The worker
// reaches the window only through IJobSink: log lines and progress are
// queued and never wait; questions and warnings block the worker until the
// user has answered.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <chrono>
#include <system_error>

#include "choice/job_choice.h"
#include "choice/job_texts.h"
#include "common/text.h"
#include "common/work_root.h"
#include "jobs/apply_journal.h"
#include "jobs/folder_lock.h"
#include "jobs/update_job.h"
#include "net/http_client.h"
#include "ui/log_view.h"
#include "ui/main_dlg.h"
#include "ui/message_box.h"

namespace fw {
namespace {

std::uint64_t SteadyMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

const wchar_t kAppCaption[] = L"Norvik Online Updater";

// Who else works on the folder right now; empty when nobody does.
std::wstring DescribeFolderHolder(const std::wstring& folder) {
  FolderLock probe;
  LockHolder holder;
  std::wstring error;
  if (probe.Acquire(LockPathForKey(GetWorkRoot(), FolderKey(folder)), holder, error) !=
      FolderLock::Result::Busy) {
    return {};
  }
  return DescribeLockHolder(holder, folder);
}

}  // namespace

void CMainDlg::OnOK() {
  // After a success the window is about to close; a job started now would be
  // cancelled by that close halfway through.
  if (jobRunning || closeTimer->isActive()) return;
  std::wstring reason;
  if (!CanStart(reason)) return;
  StartJob();
}

void CMainDlg::OnCancel() {
  if (!jobRunning) {
    done(QDialog::Rejected);
    return;
  }
  // Once the flag is set the job is on its way out; asking again is pointless.
  if (!job || job->cancelRequested.load()) return;
  if (ShowMessageBox(this, L"Cancel the running operation?", L"Cancel", MessageButtons::YesNo,
                     MessageIcon::Question) != MessageAnswer::Yes) {
    return;
  }
  // The job may have ended while the question was open: nothing is left to cancel.
  if (!jobRunning || workerFinished.load() || !job) return;
  job->cancelRequested.exchange(true);
  AppendLog(L"Cancel requested...");
}

void CMainDlg::StartJob() {
  const JobChoice choice = CurrentChoice();
  std::wstring reason;
  if (!CanStartJob(choice, reason)) return;
  JobRequest request = MakeJobRequest(choice);

  // One job per folder: another Fetchwell working on it is told before anything starts.
  if (const std::wstring holder = DescribeFolderHolder(request.targetFolder); !holder.empty()) {
    AppendLog(L"Error: " + holder + L".");
    ShowMessageBox(this, L"Cannot start: " + holder + L".\r\n\r\nTry again when it has finished.",
                   kAppCaption, MessageButtons::Ok, MessageIcon::Error);
    return;
  }

  if (!options.autoRun && ShowMessageBox(this, BuildConfirmationText(request), L"Confirm",
                                         MessageButtons::YesNo, MessageIcon::Warning) != MessageAnswer::Yes) {
    return;
  }

  jobRunning = true;
  progressBar->setValue(0);
  UpdateControls();
  AppendLog(L"");

  // The previous job (if any) has ended: its thread was joined in OnJobDone.
  job = std::make_unique<UpdateJob>(httpClient, std::move(request), this);
  workerFinished = false;
  try {
    UpdateJob* runningJob = job.get();
    workerThread = std::make_unique<std::thread>([this, runningJob] {
      JobWorkerProc(*runningJob, [this](bool success) {
        QMetaObject::invokeMethod(
            this, [this, success] { OnJobDone(success); }, Qt::QueuedConnection);
      });
      workerFinished = true;
    });
  } catch (const std::system_error& error) {
    workerFinished = true;
    AppendLog(L"  Error: the worker thread could not be started - " + Utf8ToWide(error.what()));
    jobRunning = false;
    UpdateControls();
  }
}

void CMainDlg::OnLog(const std::wstring& line) {
  QMetaObject::invokeMethod(
      this, [this, line] { OnJobLog(line); }, Qt::QueuedConnection);
}

void CMainDlg::OnProgress(std::int32_t step, std::int32_t stepCount, const std::wstring& text,
                          std::uint64_t bytesDone, std::uint64_t bytesTotal) {
  const std::uint64_t now = SteadyMs();
  // Every step start and every completed total gets through; the rest at most every 100 ms.
  const bool inBetween = bytesDone != 0 && (bytesTotal == 0 || bytesDone < bytesTotal);
  if (inBetween && now - lastProgressTick < 100) return;
  lastProgressTick = now;
  JobProgress progress{step, stepCount, text, bytesDone, bytesTotal};
  QMetaObject::invokeMethod(
      this, [this, progress] { OnJobProgress(progress); }, Qt::QueuedConnection);
}

bool CMainDlg::AskYesNo(JobQuestion /*question*/, const std::wstring& text) {
  if (closing) return false;
  bool yes = false;
  QMetaObject::invokeMethod(
      this, [this, &text, &yes] { yes = OnJobConfirm(text); }, Qt::BlockingQueuedConnection);
  return yes;
}

void CMainDlg::ShowWarning(const std::wstring& text) {
  if (closing) return;
  QMetaObject::invokeMethod(
      this, [this, &text] { OnJobWarning(text); }, Qt::BlockingQueuedConnection);
}

void CMainDlg::OnJobLog(const std::wstring& line) { AppendLog(line); }

void CMainDlg::OnJobProgress(const JobProgress& progress) {
  const std::optional<ProgressDisplay> display = FormatJobProgress(progress);
  if (!display) return;
  progressBar->setValue(display->barPosition);
  // The label is narrow: a long text ends with an ellipsis instead of being cut off.
  const QString text = QString::fromStdWString(display->text);
  progressText->setText(progressText->fontMetrics().elidedText(text, Qt::ElideRight, progressText->width()));
  progressText->setToolTip(text);
}

bool CMainDlg::OnJobConfirm(const std::wstring& text) {
  return ShowMessageBox(this, text, L"Confirm", MessageButtons::YesNo, MessageIcon::Warning) ==
         MessageAnswer::Yes;
}

void CMainDlg::OnJobWarning(const std::wstring& text) {
  ShowMessageBox(this, text, L"Warning", MessageButtons::Ok, MessageIcon::Warning);
}

void CMainDlg::OnJobDone(bool success) {
  if (workerThread) {
    workerThread->join();
    workerThread.reset();
  }
  const bool restartNeeded = job && job->restartRequired;
  jobRunning = false;
  if (success) progressBar->setValue(1000);
  // After a successful install the folder holds the product: it now reads as an update.
  suggestionBase.clear();
  lastSuggestion.clear();
  EvaluateTargetFolder();

  if (!success) {
    ShowMessageBox(this, L"The operation did not complete.\r\nSee the log for details.", kAppCaption,
                   MessageButtons::Ok, MessageIcon::Error);
  } else if (restartNeeded) {
    ShowMessageBox(this, L"Completed.\r\n\r\nA restart is required to finish installing the VC++ runtime.",
                   kAppCaption, MessageButtons::Ok, MessageIcon::Information);
    done(QDialog::Accepted);
  } else {
    closeTimer->start();
  }
}

}  // namespace fw
