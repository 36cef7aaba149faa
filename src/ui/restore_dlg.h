#pragma once
// CRestoreDlg: the backups beside a program folder, newest first, with their
// date, size and the build they hold; the user picks the one to bring back. ChooseBackup shows it
// behind a seam so that tests can answer it.

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "jobs/backups.h"

class QDialogButtonBox;
class QTreeWidget;

namespace fw {

class CRestoreDlg : public QDialog {
 public:
  // backups as ListBackups gives them; the newest (first) is preselected.
  CRestoreDlg(QWidget* parent, const std::wstring& folder, const std::vector<BackupInfo>& backups);

  // Index into the backups, -1 when none is selected.
  int SelectedIndex() const;

 private:
  QTreeWidget* list_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
};

// Shows the dialog modally; the chosen backup's index, or -1 when the user
// left it. GUI thread only.
int ChooseBackup(QWidget* owner, const std::wstring& folder, const std::vector<BackupInfo>& backups);

// Test seam: while set, ChooseBackup returns what it returns (arguments: the
// folder and the backups) instead of showing the dialog.
using ChooseBackupHook = std::function<int(const std::wstring&, const std::vector<BackupInfo>&)>;
void SetChooseBackupHook(ChooseBackupHook hook);

}  // namespace fw
