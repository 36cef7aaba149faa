// CMainDlg: drawing the window model's view, and carrying the user's acts
// (the folder, the product, the lists and boxes) to the model.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "ui/browse_folder.h"
#include "ui/log_view.h"
#include "ui/main_dlg.h"
#include "ui/message_box.h"
#include "ui/qt_text.h"

namespace fw {
namespace {

// Refills a list only when its items changed, then selects, enables and shows it.
void DrawList(QComboBox* combo, const ListView& view) {
  bool same = static_cast<std::size_t>(combo->count()) == view.items.size();
  for (std::size_t i = 0; same && i < view.items.size(); ++i) {
    same = combo->itemText(static_cast<int>(i)) == QStringFromWide(view.items[i]);
  }
  if (!same) {
    combo->clear();
    for (const std::wstring& item : view.items) combo->addItem(QStringFromWide(item));
  }
  combo->setCurrentIndex(view.selected);
  combo->setEnabled(view.enabled);
  combo->setVisible(view.visible);
}

}  // namespace

void CMainDlg::UpdateControls() {
  const MainWindowView view = model.View();
  if (WideFromQString(folderEdit->text()) != view.folder) {
    // The window's own writes must neither evaluate twice nor count as the
    // user taking the folder over.
    suppressFolderChange = true;
    folderEdit->setText(QStringFromWide(view.folder));
    suppressFolderChange = false;
  }
  folderEdit->setEnabled(view.folderEnabled);
  browseButton->setEnabled(view.folderEnabled);
  const QString status = QStringFromWide(view.statusText);
  statusLabel->setText(status);
  statusLabel->setToolTip(status);
  statusLabel->setStyleSheet(view.statusIsError ? QStringLiteral("color: #b03030;") : QString());

  for (int i = 0; i < 2; ++i) {
    productRadio[i]->setChecked(view.checkedProduct == i);
    productRadio[i]->setEnabled(view.productsEnabled);
  }
  DrawList(versionCombo, view.versions);
  versionLabel->setVisible(view.versions.visible);
  betaCheck->setChecked(view.betaChecked);
  betaCheck->setEnabled(view.betaEnabled);
  DrawList(buildCombo, view.builds);

  // Hidden, the install options leave their place to the log.
  installGroup->setVisible(view.installOptionsVisible);
  machineConfigLabel->setVisible(view.installOptionsVisible);
  desktopShortcutCheck->setVisible(view.installOptionsVisible);
  DrawList(machineConfigCombo, view.configs);
  desktopShortcutCheck->setChecked(view.desktopShortcutChecked);
  desktopShortcutCheck->setEnabled(view.desktopShortcutEnabled);

  progressText->setVisible(view.progressTextVisible);
  runWhenFinishedCheck->setChecked(view.runWhenFinishedChecked);
  runWhenFinishedCheck->setEnabled(view.runWhenFinishedVisible);
  runWhenFinishedCheck->setVisible(view.runWhenFinishedVisible);
  restoreButton->setEnabled(view.restoreEnabled);
  startButton->setEnabled(view.startEnabled);
  startButton->setText(QStringFromWide(view.startCaption));
  startButton->setAccessibleName(startButton->text());
  closeButton->setText(QStringFromWide(view.closeCaption));
  closeButton->setAccessibleName(closeButton->text());
}

void CMainDlg::OnFolderChanged() {
  if (suppressFolderChange) return;
  model.TypeFolder(WideFromQString(folderEdit->text()));
  UpdateControls();
}

void CMainDlg::OnBrowse() {
  std::wstring start = NearestExistingFolder(model.TargetFolder());
  if (start.empty()) start = model.SuggestionBase();
  const std::wstring chosen = BrowseForFolder(
      this, L"Select the program folder to update, or select/create an empty folder to install into.", start);
  if (chosen.empty()) return;
  // The picker hands back names as Qt decodes them, a name that is not valid
  // UTF-8 with U+FFFD in its place: that would be another folder.
  if (chosen.find(L'\uFFFD') != std::wstring::npos && !FolderExists(chosen)) {
    ShowMessageBox(this, L"The folder name is not valid UTF-8: " + EscapeControlCharacters(chosen),
                   L"Norvik Online Updater", MessageButtons::Ok, MessageIcon::Error);
    return;
  }
  model.ChooseFolder(chosen);
  UpdateControls();
}

void CMainDlg::OnProductClicked(int index) {
  model.SelectProduct(index);
  UpdateControls();
}

void CMainDlg::OnVersionChanged() {
  model.SelectVersion(versionCombo->currentIndex());
  UpdateControls();
}

void CMainDlg::OnBetaClicked() {
  model.SetBeta(betaCheck->isChecked());
  UpdateControls();
}

void CMainDlg::OnBuildChanged() {
  model.SelectBuild(buildCombo->currentIndex());
  UpdateControls();
}

void CMainDlg::OnConfigChanged() {
  model.SelectConfig(machineConfigCombo->currentIndex());
  UpdateControls();
}

}  // namespace fw
