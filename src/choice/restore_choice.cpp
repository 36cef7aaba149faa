#include "choice/restore_choice.h"

#include "common/text.h"

namespace fw {

JobRequest MakeRestoreRequest(const ProductInfo& product, const std::wstring& folder,
                              const BackupInfo& backup) {
  JobRequest request;
  request.isUpdate = true;
  request.targetFolder = folder;
  request.product = product;
  request.restoreFrom = backup.path;
  // A restore only brings files back; starting the program is left to the user.
  request.runWhenFinished = false;
  request.createDesktopShortcut = false;
  return request;
}

std::wstring BuildRestoreConfirmationText(const std::wstring& folder, const BackupInfo& backup) {
  return L"Restore " + EscapeControlCharacters(folder) + L" to the backup " +
         EscapeControlCharacters(backup.name) + L" of " + backup.madeAt +
         L"?\r\n\r\nThe program is closed first. Files the backup does not hold are removed.\r\nDo you want "
         L"to "
         L"continue?";
}

std::wstring BackupItemText(const BackupInfo& backup) {
  return backup.madeAt + L"   " + EscapeControlCharacters(backup.name) + L"   " + FormatSize(backup.size);
}

}  // namespace fw
