/*
 * Wraps Win32 dialog controls with helpers that mostly compare before writing, so redrawing from a
 * view changes only controls that differ. DrawList keeps the items last shown in the caller's
 * vector and refills the combo only when they change. The file also holds message boxes mapped to
 * MessageBoxW flags, a cursor swapped for an object's lifetime, and loaders for the embedded
 * license text, program icon and window DPI.
 */
#include "win/controls.h"

#include <algorithm>

#include "common/text.h"
#include "win/resource.h"

namespace fw::win {

std::wstring GetText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  // One extra element takes the null GetWindowTextW writes; resizing to the copied count drops it,
  // and a failed copy gives an empty string.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return text;
}

std::wstring GetItemText(HWND dialog, int id) { return GetText(GetDlgItem(dialog, id)); }

void SetItemText(HWND dialog, int id, const std::wstring& text) {
  // Equal text is not set again, so no needless change notification is raised.
  if (GetItemText(dialog, id) != text) SetDlgItemTextW(dialog, id, text.c_str());
}

void ShowItem(HWND dialog, int id, bool visible) {
  HWND item = GetDlgItem(dialog, id);
  // SW_SHOWNA shows the control without activating it.
  if ((IsWindowVisible(item) != FALSE) != visible) ShowWindow(item, visible ? SW_SHOWNA : SW_HIDE);
}

void EnableItem(HWND dialog, int id, bool enabled) {
  HWND item = GetDlgItem(dialog, id);
  if ((IsWindowEnabled(item) != FALSE) != enabled) EnableWindow(item, enabled ? TRUE : FALSE);
}

void CheckItem(HWND dialog, int id, bool checked) {
  CheckDlgButton(dialog, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

bool IsItemChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

void DrawList(HWND dialog, int id, const ListView& view, std::vector<std::wstring>& shown) {
  HWND combo = GetDlgItem(dialog, id);
  // shown is the caller's record of what was last put in, not read back from the combo, so it has
  // to match the combo's content to begin with, e.g. both empty.
  if (shown != view.items) {
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (const std::wstring& item : view.items) {
      SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
    shown = view.items;
  }
  // A selected of -1 clears the selection.
  if (SendMessageW(combo, CB_GETCURSEL, 0, 0) != view.selected) {
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(view.selected), 0);
  }
  EnableItem(dialog, id, view.enabled);
  ShowItem(dialog, id, view.visible);
}

bool ShowBox(HWND owner, const std::wstring& text, const std::wstring& caption, BoxKind kind, bool yesNo) {
  UINT flags = yesNo ? MB_YESNO : MB_OK;
  switch (kind) {
    case BoxKind::Information:
      flags |= MB_ICONINFORMATION;
      break;
    case BoxKind::Warning:
      flags |= MB_ICONWARNING;
      break;
    case BoxKind::Error:
      flags |= MB_ICONERROR;
      break;
    case BoxKind::Question:
      flags |= MB_ICONQUESTION;
      break;
  }
  // A box without an owner (start-up before any window) still comes to the front.
  if (owner == nullptr) flags |= MB_SETFOREGROUND | MB_TASKMODAL;
  const int answer = MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
  // Yes or OK gives true; any other answer gives false.
  return answer == IDYES || answer == IDOK;
}

// Keeps the cursor SetCursor replaces so the destructor can put it back.
WaitCursor::WaitCursor() : previous_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}

WaitCursor::~WaitCursor() { SetCursor(previous_); }

std::wstring LoadLicenseText() {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(IDR_LICENSES), MAKEINTRESOURCEW(10));  // RT_RCDATA
  HGLOBAL loaded = resource != nullptr ? LoadResource(module, resource) : nullptr;
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  const DWORD size = resource != nullptr ? SizeofResource(module, resource) : 0;
  // A missing or empty resource yields a fixed message instead of empty text.
  if (data == nullptr || size == 0) return L"License text not found.";
  std::string bytes(static_cast<const char*>(data), size);
  // When the resource starts with this three-byte prefix, the prefix is dropped before the text is
  // decoded.
  if (bytes.size() > 2 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  return Utf8ToWide(bytes);
}

HICON LoadProgramIcon(int metric) {
  const int size = GetSystemMetrics(metric);
  return static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_FETCHWELL), IMAGE_ICON, size, size, 0));
}

int WindowDpi(HWND window) {
  // Per monitor where Windows knows it (Windows 10 1607 and later), else the system's.
  using DpiForWindowFn = UINT(WINAPI*)(HWND);
  // Looked up by name once per process, since user32 may lack the function; a null result falls
  // through to the device context below.
  static const auto dpiForWindow = reinterpret_cast<DpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (dpiForWindow != nullptr && window != nullptr) {
    const UINT dpi = dpiForWindow(window);
    if (dpi > 0) return static_cast<int>(dpi);
  }
  HDC dc = GetDC(window);
  // Without a device context, or with a value of zero or less, 96 is used.
  const int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc != nullptr) ReleaseDC(window, dc);
  return dpi > 0 ? dpi : 96;
}

}  // namespace fw::win
