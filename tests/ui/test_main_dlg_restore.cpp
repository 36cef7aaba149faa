// The restore action: an update's backup brings the folder back, from one
// button, as a job.
#include <sys/stat.h>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QTreeWidget>
#include <filesystem>

#include "common/text.h"
#include "jobs/backups.h"
#include "main_dlg_test.h"
#include "ui/message_box.h"
#include "ui/restore_dlg.h"

using fw::CMainDlg;
using fw::MessageAnswer;
using fwtest::Find;
using fwtest::LogHas;
using fwtest::OptionsFor;
using fwtest::PressStart;

namespace {

QString Q(const std::wstring& s) { return QString::fromStdWString(s); }

unsigned ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Every file below the folder with its content and mode, for comparing trees.
std::map<std::string, std::string> Tree(const std::string& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    tree[path.substr(folder.size())] = fwtest::ReadFile(path) + "|" + std::to_string(ModeOf(path));
  }
  return tree;
}

}  // namespace

// After an update the window offers its backup; restoring it gives the old
// tree back, modes included, with the engine's restore job in the log.
void MainDlgTest::restoreOffersTheBackupsAndBringsTheOldTreeBack() {
  const std::string install = repo->MakeInstall("Quarrix Designer", "Quarrix");
  fwtest::WriteFile(install + "/data/settings.ini", "mine", 0600);
  fwtest::WriteFile(install + "/tools/helper", "#!/bin/sh\n", 0750);
  const auto before = Tree(install);
  {
    CMainDlg dlg(client.get(), OptionsFor(install), {}, Environment());
    QVERIFY(!Find<QPushButton>(&dlg, "restoreButton")->isEnabled());  // no backup yet
    Find<QCheckBox>(&dlg, "runWhenFinishedCheck")->setChecked(false);
    dlg.show();
    fw::SetNextMessageBoxAnswer(MessageAnswer::Yes);
    PressStart(dlg);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsJobRunning(), 60000);
    QVERIFY2(LogHas(dlg, L"\nDone"), qPrintable(Q(fwtest::LogText(dlg))));
  }
  QVERIFY(Tree(install) != before);
  fw::TakeMessageBoxRecords();

  CMainDlg dlg(client.get(), OptionsFor(install), {}, Environment());
  dlg.show();
  // The window says what the update installed and marks it in the build list;
  // with that build chosen it is up to date, and only a reinstall is offered.
  const QString status = Find<QLabel>(&dlg, "statusLabel")->text();
  QVERIFY2(status.contains(QStringLiteral("\nUp to date: V")), qPrintable(status));
  QCOMPARE(Find<QPushButton>(&dlg, "startButton")->text(), QStringLiteral("Reinstall"));
  QVERIFY2(Find<QComboBox>(&dlg, "buildCombo")->currentText().endsWith(QStringLiteral("  (installed)")),
           qPrintable(Find<QComboBox>(&dlg, "buildCombo")->currentText()));
  auto* restore = Find<QPushButton>(&dlg, "restoreButton");
  QVERIFY(restore->isEnabled());
  std::vector<fw::BackupInfo> offered;
  fw::SetChooseBackupHook([&offered](const std::wstring&, const std::vector<fw::BackupInfo>& backups) {
    offered = backups;
    return 0;
  });
  fw::SetNextMessageBoxAnswer(MessageAnswer::Yes);
  QTest::mouseClick(restore, Qt::LeftButton);
  QCOMPARE(offered.size(), std::size_t{1});
  QVERIFY(dlg.IsJobRunning());
  QVERIFY(!restore->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsJobRunning(), 60000);
  const std::wstring log = fwtest::LogText(dlg);
  QVERIFY2(log.find(L"\nRestore started - ") != std::wstring::npos, qPrintable(Q(log)));
  QVERIFY(log.find(L"\n  Backup  : " + offered[0].path + L"\n") != std::wstring::npos);
  QVERIFY(log.find(L"\n[1/3] Close running program\n") != std::wstring::npos);
  QVERIFY(log.find(L"\n[2/3] Backup\n") != std::wstring::npos);  // so that the restore can be undone
  QVERIFY(log.find(L"\n[3/3] Restore\n") != std::wstring::npos);
  QVERIFY(log.find(L"\nDone") != std::wstring::npos);
  QCOMPARE(Tree(install), before);

  const auto boxes = fw::TakeMessageBoxRecords();
  QCOMPARE(boxes.size(), std::size_t{1});
  QCOMPARE(boxes[0].text, L"Restore " + fw::Utf8ToWide(install) + L" to the backup " + offered[0].name +
                              L" of " + offered[0].madeAt +
                              L"?\r\n\r\nThe program is closed first, and what the folder holds now is "
                              L"backed up, so that the restore can be undone. Files the backup does not hold "
                              L"are removed.\r\nDo you want to continue?");
  QTRY_VERIFY(!dlg.isVisible());  // a successful restore ends like any job
}

// The dialog lists the backups newest first with date, size and build, the newest chosen.
void MainDlgTest::restoreDialogListsBackupsWithDateAndSize() {
  const std::vector<fw::BackupInfo> backups = {
      {L"/x/Q-Backup/Backup-261216134002.zip", L"Backup-261216134002.zip", L"2026-12-16 13:40:02", 0,
       150 * 1024 * 1024, L"V12, build 2026-12-10", L"quarrix|v12|stable|Quarrix_20261210.zip"},
      {L"/x/Q-Backup/Backup-261101090000.zip", L"Backup-261101090000.zip", L"2026-11-01 09:00:00", 0, 4096,
       L"", L""},
  };
  fw::CRestoreDlg dialog(nullptr, L"/x/Q", backups);
  auto* list = Find<QTreeWidget>(&dialog, "backupList");
  QCOMPARE(list->topLevelItemCount(), 2);
  QCOMPARE(list->topLevelItem(0)->text(0), QString("2026-12-16 13:40:02"));
  QCOMPARE(list->topLevelItem(0)->text(1), QString("Backup-261216134002.zip"));
  QCOMPARE(list->topLevelItem(0)->text(2), QString("150.0 MB"));
  QCOMPARE(list->topLevelItem(1)->text(2), QString("4 KB"));
  QCOMPARE(list->topLevelItem(0)->text(3), QString("V12, build 2026-12-10"));
  QCOMPARE(list->topLevelItem(1)->text(3), QString("build not known"));
  QCOMPARE(dialog.SelectedIndex(), 0);
  list->setCurrentItem(list->topLevelItem(1));
  QCOMPARE(dialog.SelectedIndex(), 1);
  QVERIFY(!list->accessibleName().isEmpty());
}
