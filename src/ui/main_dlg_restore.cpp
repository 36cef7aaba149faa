// CMainDlg: bringing the folder back to a backup beside it, as a job of its
// own (the program closed, the folder locked, a journal), from one button.
#include "choice/job_start.h"
#include "ui/main_dlg.h"
#include "ui/message_box.h"
#include "ui/restore_dlg.h"

namespace fw {

void CMainDlg::OnRestore() {
  if (!model.CanRestore() || startCheck->IsRunning()) return;
  const std::vector<BackupInfo> backups = model.Backups();
  const int chosen = ChooseBackup(this, model.TargetFolder(), backups);
  if (chosen < 0 || static_cast<std::size_t>(chosen) >= backups.size()) return;
  JobRequest request;
  const JobStartCheck check =
      model.CheckRestore(backups[static_cast<std::size_t>(chosen)], environment.job, request);
  if (!ShowCheck(check)) return;
  if (ShowMessageBox(this, check.question, L"Confirm", MessageButtons::YesNo, MessageIcon::Warning) !=
      MessageAnswer::Yes) {
    return;
  }
  RunJob(std::move(request), check.sizes);
}

void CMainDlg::StartWayBackRestore(bool ask) {
  if (runner->IsRunning() || startCheck->IsRunning()) return;
  JobRequest request;
  std::wstring question, doneLine;
  const JobStartCheck check = model.CheckWayBackRestore(environment.job, request, question, doneLine);
  if (!ShowCheck(check)) return;
  if (ask && ShowMessageBox(this, question, L"Confirm", MessageButtons::YesNo, MessageIcon::Warning) !=
                 MessageAnswer::Yes) {
    return;
  }
  wayBackDoneLine = doneLine;
  RunJob(std::move(request), check.sizes);
}

}  // namespace fw
