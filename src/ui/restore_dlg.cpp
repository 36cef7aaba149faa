/*
 * Lists the backups in a modal dialog, one row per BackupInfo in the order given, so a row's
 * position is the backup's index. ChooseBackup returns that index on accept and -1 otherwise.
 * While the function-local hook is set, ChooseBackup returns the hook's answer and builds no
 * dialog.
 */
#include "ui/restore_dlg.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/text.h"

namespace fw {
namespace {

ChooseBackupHook& Hook() {
  static ChooseBackupHook hook;
  return hook;
}

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

}  // namespace

CRestoreDlg::CRestoreDlg(QWidget* parent, const std::wstring& folder, const std::vector<BackupInfo>& backups)
    : QDialog(parent) {
  setObjectName(QStringLiteral("restoreDlg"));
  setWindowTitle(QStringLiteral("Restore previous version"));
  auto* layout = new QVBoxLayout(this);

  // Control characters in the folder name are escaped before it is shown.
  auto* message = new QLabel(Q(L"Choose the backup to bring " + EscapeControlCharacters(folder) +
                               L" back to. The folder then holds exactly what the backup holds: files it "
                               L"does not hold are removed."),
                             this);
  message->setObjectName(QStringLiteral("restoreMessage"));
  message->setWordWrap(true);
  layout->addWidget(message);

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("backupList"));
  list_->setAccessibleName(QStringLiteral("Backups"));
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels(
      {QStringLiteral("Made"), QStringLiteral("Backup"), QStringLiteral("Size"), QStringLiteral("Holds")});
  for (const BackupInfo& backup : backups) {
    // Rows are only appended and the list is not sorted, so a row's index equals the backup's
    // position in backups.
    auto* item = new QTreeWidgetItem(
        list_,
        QStringList{Q(backup.madeAt), Q(EscapeControlCharacters(backup.name)), Q(FormatSize(backup.size)),
                    Q(backup.build.empty() ? std::wstring(L"build not known") : backup.build)});
    // Column 2 holds the size, right-aligned so the sizes line up.
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  }
  // Date and size keep their whole width; the name takes what is left, and
  // the list is at least as wide as all three need (no column cut off).
  QHeaderView* header = list_->header();
  // Widths are summed while every column is still sized to its contents, before the name column is
  // set to stretch, so the total is their full natural width.
  int columnsWidth = 0;
  for (int column = 0; column < list_->columnCount(); ++column) {
    list_->resizeColumnToContents(column);
    columnsWidth += header->sectionSize(column);
  }
  header->setStretchLastSection(false);
  header->setSectionResizeMode(QHeaderView::ResizeToContents);
  header->setSectionResizeMode(1, QHeaderView::Stretch);
  // Adds the frame on both sides and room for a vertical scroll bar, so a scroll bar appearing
  // cuts off no column.
  list_->setMinimumWidth(columnsWidth + 2 * list_->frameWidth() +
                         list_->verticalScrollBar()->sizeHint().width());
  message->setBuddy(list_);
  layout->addWidget(list_, 1);

  buttons_ = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  QPushButton* restore = buttons_->addButton(QStringLiteral("Restore"), QDialogButtonBox::AcceptRole);
  restore->setObjectName(QStringLiteral("restoreChosenButton"));
  restore->setDefault(true);
  layout->addWidget(buttons_);
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
  // Restore stays enabled only while a row is current, so the button cannot accept with nothing
  // chosen.
  connect(list_, &QTreeWidget::currentItemChanged, this,
          [restore](QTreeWidgetItem* current) { restore->setEnabled(current != nullptr); });
  // With no backups nothing is current and Restore stays disabled, leaving Cancel.
  if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
  restore->setEnabled(list_->currentItem() != nullptr);
  // The width is at least 70 average characters, e.g. 490 pixels at 7 pixels each, and the height
  // comes from the size hint.
  resize(sizeHint().expandedTo(QSize(fontMetrics().averageCharWidth() * 70, 0)));
}

int CRestoreDlg::SelectedIndex() const {
  QTreeWidgetItem* current = list_->currentItem();
  return current ? list_->indexOfTopLevelItem(current) : -1;
}

int ChooseBackup(QWidget* owner, const std::wstring& folder, const std::vector<BackupInfo>& backups) {
  // The hook's value is returned unchecked; OnRestore checks it against the backups' count.
  if (Hook()) return Hook()(folder, backups);
  CRestoreDlg dialog(owner, folder, backups);
  return dialog.exec() == QDialog::Accepted ? dialog.SelectedIndex() : -1;
}

void SetChooseBackupHook(ChooseBackupHook hook) { Hook() = std::move(hook); }

}  // namespace fw
