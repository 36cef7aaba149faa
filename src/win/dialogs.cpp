/*
 * Shows three modal windows: the licence notice, the choice of a backup to restore, and the
 * system's folder picker. ShowLicenses and ChooseBackup open dialogs from the program's resources
 * with the private procedures LicenseProc and RestoreProc. ChooseBackup hands RestoreProc the
 * folder and the list through a BackupChoice on its own stack, which stays alive for the dialog's
 * whole run. RestoreProc builds the table once, in WM_INITDIALOG, and ends the dialog with the
 * chosen row plus one. BrowseForFolder drives the shell's file open dialog in folder mode and
 * returns empty text on a failure or when the user leaves.
 */
#include "win/dialogs.h"

#include <commctrl.h>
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
      // FALSE tells the dialog manager that focus was set here, so it does not move it to the
      // first tab stop, where the notice's text would come up selected.
      return FALSE;
    case WM_COMMAND:
      // Enter and Esc both end with IDOK, since ShowLicenses ignores the result.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(window, IDOK);
      return TRUE;
    default:
      return FALSE;
  }
}

// Given to the dialog as its init parameter; backups points at the caller's vector, which must
// outlive the dialog.
struct BackupChoice {
  std::wstring folder;
  const std::vector<BackupInfo>* backups = nullptr;
};

// The backups as a table: when made, what build, how large, which file.
// Each column is as wide as its longest text at the window's scale, and the
// window grows (within the screen) until the table fits without scrolling sideways.
void FillBackupTable(HWND window, const std::vector<BackupInfo>& backups) {
  HWND list = GetDlgItem(window, IDC_BACKUP_LIST);
  ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  const wchar_t* headings[] = {L"Made", L"Build", L"Size", L"File"};
  std::vector<std::vector<std::wstring>> rows;
  for (const BackupInfo& backup : backups) {
    // Each row holds four texts in heading order, and the column loops below index them 0 to 3.
    rows.push_back({backup.madeAt, backup.build.empty() ? std::wstring(L"build not known") : backup.build,
                    FormatSize(backup.size), EscapeControlCharacters(backup.name)});
  }
  // Room for the cell's margins and the sort arrow's place.
  const int padding = MulDiv(16, WindowDpi(window), 96);
  // The sum of the padded column widths, used below as the table's wanted width: widths 120, 60,
  // 50 and 200 at 96 DPI give 4 × 16 more, 494.
  int total = 0;
  for (int column = 0; column < 4; ++column) {
    int width = ListView_GetStringWidth(list, headings[column]);
    for (const auto& row : rows) {
      width = std::max(width, ListView_GetStringWidth(list, row[static_cast<std::size_t>(column)].c_str()));
    }
    width += padding;
    total += width;
    LVCOLUMNW heading{};
    heading.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
    // Only Size, column 2, is right-aligned so its numbers line up.
    heading.fmt = column == 2 ? LVCFMT_RIGHT : LVCFMT_LEFT;
    heading.cx = width;
    heading.pszText = const_cast<wchar_t*>(headings[column]);
    heading.iSubItem = column;
    ListView_InsertColumn(list, column, &heading);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(i);
    item.pszText = rows[i][0].data();
    ListView_InsertItem(list, &item);
    for (int column = 1; column < 4; ++column) {
      ListView_SetItemText(list, static_cast<int>(i), column,
                           rows[i][static_cast<std::size_t>(column)].data());
    }
  }
  // The first row starts selected and focused, so OK or Enter works at once.
  ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);

  // Widen the window by what the table lacks (its vertical scroll bar included).
  RECT client{};
  GetClientRect(list, &client);
  // With total 494, a 17-pixel scroll bar and 4 pixels of margin, wanted is 515; a client 450 wide
  // lacks 65.
  const int wanted = total + GetSystemMetrics(SM_CXVSCROLL) + MulDiv(4, WindowDpi(window), 96);
  const int lacking = wanted - client.right;
  if (lacking <= 0) return;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  RECT frame{};
  GetWindowRect(window, &frame);
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  // Growth is capped by the room left in the monitor's work area, so a window already as wide as
  // that area stays as it is.
  const int grow =
      std::min<int>(lacking, (monitor.rcWork.right - monitor.rcWork.left) - (frame.right - frame.left));
  if (grow <= 0) return;
  // Half the growth goes to each side, but the left edge never moves past the work area's: growing
  // by 65 moves it 32 to the left.
  const int left = std::max<int>(monitor.rcWork.left, frame.left - grow / 2);
  SetWindowPos(window, nullptr, left, frame.top, frame.right - frame.left + grow, frame.bottom - frame.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  // Everything but the table keeps its place from the left; the buttons keep theirs from the right.
  for (const int id : {IDC_RESTORE_MESSAGE, IDC_BACKUP_LIST, IDOK, IDCANCEL}) {
    HWND control = GetDlgItem(window, id);
    RECT rect{};
    GetWindowRect(control, &rect);
    // Turns the two screen corners into the dialog's client coordinates, which SetWindowPos takes
    // for a child window.
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
    if (id == IDOK || id == IDCANCEL) {
      OffsetRect(&rect, grow, 0);
    } else {
      rect.right += grow;
    }
    SetWindowPos(control, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

INT_PTR CALLBACK RestoreProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Ends the dialog with the selected row plus one; with no row selected, the dialog stays open.
  const auto chosen = [window] {
    const int index = ListView_GetNextItem(GetDlgItem(window, IDC_BACKUP_LIST), -1, LVNI_SELECTED);
    if (index >= 0) EndDialog(window, static_cast<INT_PTR>(index) + 1);
  };
  switch (message) {
    case WM_INITDIALOG: {
      const auto* choice = reinterpret_cast<const BackupChoice*>(lParam);
      SetItemText(
          window, IDC_RESTORE_MESSAGE,
          L"Choose the backup to bring " + EscapeControlCharacters(choice->folder) +
              L" back to. The folder then holds exactly what the backup holds: files it does not hold "
              L"are removed.");
      FillBackupTable(window, *choice->backups);
      return TRUE;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // A double click on a row chooses it as OK does.
      if (header->idFrom == IDC_BACKUP_LIST && header->code == NM_DBLCLK) chosen();
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == IDOK) chosen();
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
  // A result of 1 gives index 0; 0 (Cancel) and -1 (failure) both give -1.
  return result > 0 ? static_cast<int>(result - 1) : -1;
}

std::wstring BrowseForFolder(HWND owner, const std::wstring& title, const std::wstring& start) {
  IFileOpenDialog* dialog = nullptr;
  // When the picker cannot be made, the caller gets the same empty text as when the user leaves.
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)))) {
    return {};
  }
  std::wstring chosen;
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // The picker's own options are kept; the added ones make it choose only existing folders that
  // have a file-system path.
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(title.c_str());
  if (!start.empty()) {
    IShellItem* folder = nullptr;
    // A start folder that cannot be parsed is skipped, and the picker opens where it would by
    // default.
    if (SUCCEEDED(SHCreateItemFromParsingName(start.c_str(), nullptr, IID_PPV_ARGS(&folder)))) {
      dialog->SetFolder(folder);
      folder->Release();
    }
  }
  if (SUCCEEDED(dialog->Show(owner))) {
    IShellItem* result = nullptr;
    if (SUCCEEDED(dialog->GetResult(&result))) {
      PWSTR path = nullptr;
      // The shell allocates the path, which is freed with CoTaskMemFree once copied.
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
