/*
 * Builds the pieces of a restore from a backup: the job request that points a restore at the
 * backup's path, the question asked before it runs, and the one-line label a backup gets in a
 * list.
 */
#include "choice/restore_choice.h"

#include "common/text.h"

namespace fw {

JobRequest MakeRestoreRequest(const ProductInfo& product, const std::wstring& folder,
                              const BackupInfo& backup) {
  JobRequest request;
  request.kind = JobKind::Restore;
  request.targetFolder = folder;
  request.product = product;
  request.restoreFrom = backup.path;
  // A restore only brings files back; starting the program is left to the user.
  request.runWhenFinished = false;
  // No desktop shortcut is made either, so the restore touches nothing outside the folder it
  // brings back.
  request.createDesktopShortcut = false;
  return request;
}

std::wstring BuildRestoreConfirmationText(const std::wstring& folder, const BackupInfo& backup) {
  // An empty build label leaves out the parenthesis entirely, so the question never shows an empty
  // "()".
  const std::wstring build = backup.build.empty() ? L"" : L" (" + backup.build + L")";
  return L"Restore " + EscapeControlCharacters(folder) + L" to the backup " +
         EscapeControlCharacters(backup.name) + L" of " + backup.madeAt + build +
         L"?\r\n\r\nThe program is closed first, and what the folder holds now is backed up, so that "
         L"the restore can be undone. Files the backup does not hold are removed.\r\nDo you want to "
         L"continue?";
}

std::wstring BackupItemText(const BackupInfo& backup) {
  return backup.madeAt + L"   " + EscapeControlCharacters(backup.name) + L"   " + FormatSize(backup.size) +
         L"   " + (backup.build.empty() ? std::wstring(L"build not known") : backup.build);
}

}  // namespace fw
