// MainWindow: starting, cancelling and restoring, and what the job runner
// reports. The checks and texts are the shared ones (choice/).
#include <windows.h>

#include <commctrl.h>

#include "choice/job_start.h"
#include "choice/window_decisions.h"
#include "jobs/backups.h"
#include "net/http_client.h"
#include "win/controls.h"
#include "win/dialogs.h"
#include "win/main_window.h"
#include "win/resource.h"

namespace fw::win {
namespace {

const wchar_t kAppCaption[] = L"Norvik Online Updater";
// From a successful job's end to the window's close.
constexpr UINT kCloseDelayMs = 1500;

// The log lines of a check, and its box when it refuses; true when the job may go on.
bool ShowCheck(HWND window, const JobStartCheck& check, const std::function<void(const std::wstring&)>& log) {
  for (const std::wstring& line : check.logLines) log(line);
  if (check.outcome == JobStartCheck::Outcome::Ready) return true;
  ShowBox(window, check.boxText, kAppCaption, BoxKind::Error, false);
  return false;
}

// The message box this thread shows over owner with that caption; null when none is open.
HWND FindOwnedBox(HWND owner, const wchar_t* caption) {
  struct Search {
    HWND owner;
    const wchar_t* caption;
    HWND found;
  } search{owner, caption, nullptr};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM data) -> BOOL {
        auto* wanted = reinterpret_cast<Search*>(data);
        wchar_t className[16] = {};
        GetClassNameW(window, className, 16);
        if (lstrcmpW(className, L"#32770") == 0 && GetWindow(window, GW_OWNER) == wanted->owner &&
            GetText(window) == wanted->caption) {
          wanted->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

const wchar_t kCancelCaption[] = L"Cancel";

}  // namespace

void MainWindow::OnOK() {
  if (runner_->IsRunning() || check_->IsRunning()) return;
  std::optional<MainWindowModel::StartCheck> start = model_.PrepareStart(JobEnvironment{});
  if (!start) return;
  // One job per folder, and everything that would make it fail later found
  // before the first byte. On a slow link that takes a while: it runs beside
  // the window, which says what it checks and stays usable.
  auto check = std::make_shared<JobStartCheck>();
  SetItemText(window_, IDC_PROGRESS_TEXT, start->checkingText);
  model_.SetChecking(true);
  Render();
  std::wstring error;
  const bool started = check_->Start(
      [run = start->run, check] { *check = run(); },
      [this, request = std::move(start->request), check]() mutable { OnChecked(std::move(request), *check); },
      error);
  if (!started) {
    model_.SetChecking(false);
    Render();
    AppendLog(L"Error: the check before the job could not be started - " + error);
  }
}

void MainWindow::OnChecked(JobRequest request, const JobStartCheck& check) {
  model_.SetChecking(false);
  Render();
  if (!model_.StillChosen(request)) {
    AppendLog(ChoiceChangedText(model_.View().startCaption));
    return;
  }
  if (!ShowCheck(window_, check, [this](const std::wstring& line) { AppendLog(line); })) return;
  // Warnings go into the question; started with -auto they stay in the log.
  if (!options_.autoRun && !ShowBox(window_, check.question, L"Confirm", BoxKind::Question, true)) return;
  RunJob(std::move(request), check.sizes);
}

void MainWindow::OnCancel() {
  if (!runner_->IsRunning()) {
    Close(IDCANCEL);
    return;
  }
  // Once the flag is set the job is on its way out; asking again is pointless.
  if (runner_->CancelRequested()) return;
  cancelQuestionOpen_ = true;
  const bool yes =
      ShowBox(window_, L"Cancel the running operation?", kCancelCaption, BoxKind::Question, true);
  cancelQuestionOpen_ = false;
  // The job ended while the question was open: the question was withdrawn,
  // its answer changes nothing, and the end is shown now.
  if (endWhileAsking_) {
    const bool success = *endWhileAsking_;
    endWhileAsking_.reset();
    OnJobDone(success);
    return;
  }
  if (yes && runner_->RequestCancel()) AppendLog(L"Cancel requested...");
}

void MainWindow::OnRestore() {
  if (!model_.CanRestore() || check_->IsRunning()) return;
  const std::vector<BackupInfo> backups = model_.Backups();
  const int chosen = ChooseBackup(window_, model_.TargetFolder(), backups);
  if (chosen < 0 || static_cast<std::size_t>(chosen) >= backups.size()) return;
  JobRequest request;
  const JobStartCheck check =
      model_.CheckRestore(backups[static_cast<std::size_t>(chosen)], JobEnvironment{}, request);
  if (!ShowCheck(window_, check, [this](const std::wstring& line) { AppendLog(line); })) return;
  if (!ShowBox(window_, check.question, L"Confirm", BoxKind::Question, true)) return;
  RunJob(std::move(request), check.sizes);
}

void MainWindow::StartWayBackRestore(bool ask) {
  if (runner_->IsRunning() || check_->IsRunning()) return;
  JobRequest request;
  std::wstring question, doneLine;
  const JobStartCheck check = model_.CheckWayBackRestore(JobEnvironment{}, request, question, doneLine);
  if (!ShowCheck(window_, check, [this](const std::wstring& line) { AppendLog(line); })) return;
  if (ask && !ShowBox(window_, question, L"Confirm", BoxKind::Question, true)) return;
  wayBackDoneLine_ = doneLine;
  RunJob(std::move(request), check.sizes);
}

void MainWindow::RunJob(JobRequest request, const JobSizes& sizes) {
  progressDisplay_ = JobProgressDisplay(PlanJobProgress(request, sizes));
  SetItemText(window_, IDC_PROGRESS_TEXT, L"");
  ShowBar(0, L"0%");
  AppendLog(L"");
  std::wstring error;
  if (!runner_->Start(&client_, std::move(request), JobEnvironment{}, error)) {
    AppendLog(L"  Error: the worker thread could not be started - " + error);
  }
  model_.SetJobRunning(runner_->IsRunning());
  Render();
}

void MainWindow::OnJobLog(const std::wstring& line) { AppendLog(line); }

void MainWindow::OnJobProgress(const JobProgress& progress) {
  const std::optional<ProgressDisplay> display = progressDisplay_.Show(progress, GetTickCount64());
  if (!display) return;
  ShowBar(display->barPosition, display->barText);
  // Too long for the label, the line ends with an ellipsis (the control's style).
  SetItemText(window_, IDC_PROGRESS_TEXT, display->text);
}

bool MainWindow::OnJobConfirm(const std::wstring& text) {
  return ShowBox(window_, text, L"Confirm", BoxKind::Warning, true);
}

void MainWindow::OnJobWarning(const std::wstring& text) {
  ShowBox(window_, text, L"Warning", BoxKind::Warning, false);
}

void MainWindow::OnJobDone(bool success) {
  if (cancelQuestionOpen_) {
    // A question about a job that has ended is withdrawn; OnCancel shows the end once it has closed.
    endWhileAsking_ = success;
    if (HWND box = FindOwnedBox(window_, kCancelCaption); box != nullptr) EndDialog(box, IDNO);
    return;
  }
  if (success && !wayBackDoneLine_.empty()) AppendLog(wayBackDoneLine_);
  wayBackDoneLine_.clear();
  const JobEndReport report = model_.EndJob(runner_->Job(), success, options_.autoRun);
  // Only an automatic run reports its job's end to its caller; a person saw it.
  if (options_.autoRun) exitCode_ = static_cast<int>(report.exitStatus);
  if (success) ShowBar(1000, L"100%");
  Render();

  if (!report.message.empty()) {
    const BoxKind kind = report.icon == EndIcon::Error     ? BoxKind::Error
                         : report.icon == EndIcon::Warning ? BoxKind::Warning
                                                           : BoxKind::Information;
    ShowBox(window_, report.message, kAppCaption, kind, false);
  }
  if (report.closeWindow) {
    // A box the user has read may close the window at once; otherwise the
    // last lines stay visible for a moment.
    if (!report.message.empty()) {
      Close(IDOK);
      return;
    }
    SetTimer(window_, kCloseTimer, kCloseDelayMs, nullptr);
  }
}

}  // namespace fw::win
