// CMainDlg: bringing the folder back to a backup beside it, as a job of its
// own (the program closed, the folder locked, a journal), from one button.
#include <QPushButton>
#include <QTimer>

#include "archive/zip_reader.h"
#include "choice/restore_choice.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "jobs/backups.h"
#include "net/http_client.h"
#include "ui/main_dlg.h"
#include "ui/message_box.h"
#include "ui/restore_dlg.h"

namespace fw {

bool CMainDlg::CanRestore() const {
  if (runner->IsRunning() || closeTimer->isActive()) return false;
  const std::wstring folder = GetTargetFolder();
  return IsAbsolutePath(folder) && !ListBackups(folder).empty();
}

void CMainDlg::OnRestore() {
  if (!CanRestore()) return;
  const std::wstring folder = GetTargetFolder();
  std::vector<BackupInfo> backups = ListBackups(folder);
  ReadBackupBuilds(backups);
  const int chosen = ChooseBackup(this, folder, backups);
  if (chosen < 0 || static_cast<std::size_t>(chosen) >= backups.size()) return;
  const BackupInfo& backup = backups[static_cast<std::size_t>(chosen)];

  const ProductInfo* product = ProductOfBackup(httpClient->Products(), folder, backup.path);
  if (product == nullptr) {
    ShowMessageBox(this,
                   L"Cannot restore: neither the folder nor the backup holds a program this updater knows.",
                   L"Norvik Online Updater", MessageButtons::Ok, MessageIcon::Error);
    return;
  }
  if (!FolderIsFree(folder)) return;
  if (ShowMessageBox(this, BuildRestoreConfirmationText(folder, backup), L"Confirm", MessageButtons::YesNo,
                     MessageIcon::Warning) != MessageAnswer::Yes) {
    return;
  }
  JobSizes sizes;
  sizes.backupZipBytes = backup.size;
  JobRequest request = MakeRestoreRequest(*product, folder, backup);
  RunJob(std::move(request), sizes);
}

}  // namespace fw
