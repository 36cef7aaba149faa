#pragma once
// Small Win32 helpers the windows share: control texts and states, lists
// drawn from the window model, message boxes, the wait cursor and the
// program's own resources.

#include <windows.h>

#include <string>
#include <vector>

#include "choice/main_window_model.h"

namespace fw::win {

std::wstring GetText(HWND window);
std::wstring GetItemText(HWND dialog, int id);
void SetItemText(HWND dialog, int id, const std::wstring& text);  // only when it differs: no flicker
void ShowItem(HWND dialog, int id, bool visible);
void EnableItem(HWND dialog, int id, bool enabled);
void CheckItem(HWND dialog, int id, bool checked);
bool IsItemChecked(HWND dialog, int id);

// Fills a drop-down list when its items changed, then selects, enables and
// shows it as the view says. `shown` keeps what the list holds now.
void DrawList(HWND dialog, int id, const ListView& view, std::vector<std::wstring>& shown);

enum class BoxKind { Information, Warning, Error, Question };
// A modal box owned by owner; true for Yes (or OK). Texts use CR LF.
bool ShowBox(HWND owner, const std::wstring& text, const std::wstring& caption, BoxKind kind, bool yesNo);

// The hourglass while a blocking step runs on the GUI thread.
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  HCURSOR previous_;
};

// The licence notice stored in the program (RCDATA 129, UTF-8 with CR LF,
// a leading byte-order mark tolerated), or "License text not found.".
std::wstring LoadLicenseText();

// Loads the program's icon at the size of `metric` (SM_CXICON or SM_CXSMICON).
HICON LoadProgramIcon(int metric);

// The window's DPI (96 at 100 %).
int WindowDpi(HWND window);

}  // namespace fw::win
