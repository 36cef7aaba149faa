/*
 * Shows Qt's directories-only picker, or calls the hook instead when one is set, and passes either
 * answer through NormalizePath.
 */
#include "ui/browse_folder.h"

#include <QFileDialog>

#include "common/paths.h"

namespace fw {
namespace {

BrowseForFolderHook& Hook() {
  // The function-local static is empty until set, so the real dialog is shown by default.
  static BrowseForFolderHook hook;
  return hook;
}

}  // namespace

std::wstring BrowseForFolder(QWidget* owner, const std::wstring& title, const std::wstring& initialFolder) {
  if (Hook()) return NormalizePath(Hook()(title, initialFolder));
  const QString chosen =
      QFileDialog::getExistingDirectory(owner, QString::fromStdWString(title),
                                        QString::fromStdWString(initialFolder), QFileDialog::ShowDirsOnly);
  return NormalizePath(chosen.toStdWString());
}

void SetBrowseForFolderHook(BrowseForFolderHook hook) { Hook() = std::move(hook); }

}  // namespace fw
