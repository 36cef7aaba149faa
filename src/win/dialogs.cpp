#include "win/dialogs.h"

#include <shobjidl.h>

#include <algorithm>

#include "choice/restore_choice.h"
#include "common/text.h"
#include "win/controls.h"
#include "win/resource.h"

namespace fw::win {
namespace {

INT_PTR CALLBACK LicenseProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetItemText(window, IDC_LICENSE_TEXT, LoadLicenseText());
      // Shown from its first line, unselected; Enter or Esc closes at once.
      SetFocus(GetDlgItem(window, IDOK));
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(window, IDOK);
      return TRUE;
    default:
      return FALSE;
  }
}

struct BackupChoice {
  std::wstring folder;
  const std::vector<BackupInfo>* backups = nullptr;
};

INT_PTR CALLBACK RestoreProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const auto* choice = reinterpret_cast<const BackupChoice*>(lParam);
      SetItemText(
          window, IDC_RESTORE_MESSAGE,
          L"Choose the backup to bring " + EscapeControlCharacters(choice->folder) +
              L" back to. The folder then holds exactly what the backup holds: files it does not hold "
              L"are removed.");
      HWND list = GetDlgItem(window, IDC_BACKUP_LIST);
      LONG widest = 0;
      HDC dc = GetDC(list);
      HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
      for (const BackupInfo& backup : *choice->backups) {
        const std::wstring line = BackupItemText(backup);
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
        SIZE extent{};
        GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &extent);
        widest = std::max(widest, extent.cx);
      }
      SelectObject(dc, oldFont);
      ReleaseDC(list, dc);
      // Long backup names scroll sideways instead of being cut.
      SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest + 8), 0);
      SendMessageW(list, LB_SETCURSEL, 0, 0);
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == IDOK || (id == IDC_BACKUP_LIST && HIWORD(wParam) == LBN_DBLCLK)) {
        const LRESULT index = SendDlgItemMessageW(window, IDC_BACKUP_LIST, LB_GETCURSEL, 0, 0);
        if (index >= 0) EndDialog(window, static_cast<INT_PTR>(index) + 1);
        return TRUE;
      }
      if (id == IDCANCEL) EndDialog(window, 0);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

void ShowLicenses(HWND owner) {
  DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_LICENSES), owner, LicenseProc, 0);
}

int ChooseBackup(HWND owner, const std::wstring& folder, const std::vector<BackupInfo>& backups) {
  BackupChoice choice{folder, &backups};
  // The dialog ends with the chosen line + 1, so that 0 (and a failure, -1) mean none.
  const INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_RESTORE), owner,
                                         RestoreProc, reinterpret_cast<LPARAM>(&choice));
  return result > 0 ? static_cast<int>(result - 1) : -1;
}

std::wstring BrowseForFolder(HWND owner, const std::wstring& title, const std::wstring& start) {
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)))) {
    return {};
  }
  std::wstring chosen;
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(title.c_str());
  if (!start.empty()) {
    IShellItem* folder = nullptr;
    if (SUCCEEDED(SHCreateItemFromParsingName(start.c_str(), nullptr, IID_PPV_ARGS(&folder)))) {
      dialog->SetFolder(folder);
      folder->Release();
    }
  }
  if (SUCCEEDED(dialog->Show(owner))) {
    IShellItem* result = nullptr;
    if (SUCCEEDED(dialog->GetResult(&result))) {
      PWSTR path = nullptr;
      if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        chosen = path;
        CoTaskMemFree(path);
      }
      result->Release();
    }
  }
  dialog->Release();
  return chosen;
}

}  // namespace fw::win
