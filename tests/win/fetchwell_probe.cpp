// fetchwell-probe.exe: drives Fetchwell.exe's windows from outside, as a
// user or a screen reader reaches them: it finds a top-level window by its
// title, reads control texts and states, and acts through the controls'
// own messages (a click, typed text, a list selection), so the window's
// own handlers decide what happens. Every command waits where it says so.
//
//   wait TITLE SECONDS             a visible window with that title exists
//   gone TITLE SECONDS             no such window is left
//   text TITLE ID                  a control's text (the log's lines, a list's selection)
//   items TITLE ID                 a list's lines, one per line (a table's columns joined by three blanks)
//   state TITLE ID                 "enabled|disabled visible|hidden checked|unchecked"
//   waittext TITLE ID TEXT SECONDS the control's text contains TEXT
//   settext TITLE ID TEXT          types TEXT into an edit field
//   click TITLE ID                 clicks an enabled, visible button
//   select TITLE ID INDEX          selects a line of a drop-down list or list box
//   box CAPTION SECONDS ANSWER     waits for a message box, prints its text, answers yes|no|ok
//   keys TITLE KEYS...             brings the window to the front and presses keys
//                                  (tab, shift+tab, enter, esc, space, down, alt+LETTER)
//   focus TITLE                    the id of the control that has the keyboard
//   rect TITLE                     the window's place on the screen: "WIDTHxHEIGHT+LEFT+TOP"
//   list -                         every visible top-level window: title, and "(not responding)" when hung
// TITLE ending in "*" matches titles that start with the rest.
// Exit status 0 on success, 1 when a wait timed out or a control was not usable, 2 on bad use.
#include <windows.h>

#include <commctrl.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "common/text.h"

namespace {

void Print(const std::wstring& text) {
  std::wstring lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r') {
      if (i + 1 < text.size() && text[i + 1] == L'\n') continue;
      lines += L'\n';
    } else {
      lines += text[i];
    }
  }
  const std::string bytes = fw::WideToUtf8(lines) + "\n";
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

int Fail(const std::wstring& text) {
  const std::string bytes = "fetchwell-probe: " + fw::WideToUtf8(text) + "\n";
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  return 1;
}

std::wstring WindowText(HWND window) {
  DWORD_PTR length = 0;
  if (SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length) == 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                      SMTO_ABORTIFHUNG, 5000, &copied);
  text.resize(static_cast<std::size_t>(copied));
  return text;
}

struct Search {
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  if (IsWindowVisible(window) == FALSE) return TRUE;
  const std::wstring text = WindowText(window);
  const std::wstring& wanted = search->title;
  const bool prefix = !wanted.empty() && wanted.back() == L'*';
  const bool match = prefix ? text.compare(0, wanted.size() - 1, wanted, 0, wanted.size() - 1) == 0 &&
                                  text.size() >= wanted.size() - 1
                            : text == wanted;
  if (!match) return TRUE;
  search->found = window;
  return FALSE;
}

HWND FindTop(const std::wstring& title) {
  Search search{title, nullptr};
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitTop(const std::wstring& title, double seconds) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  for (;;) {
    if (HWND window = FindTop(title)) return window;
    if (GetTickCount64() >= end) return nullptr;
    Sleep(100);
  }
}

bool IsClass(HWND window, const wchar_t* name) {
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  return lstrcmpiW(className, name) == 0;
}

std::vector<std::wstring> Items(HWND control) {
  std::vector<std::wstring> items;
  const bool combo = IsClass(control, L"ComboBox");
  const LRESULT count = SendMessageW(control, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT length = SendMessageW(control, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, i, 0);
    std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
    SendMessageW(control, combo ? CB_GETLBTEXT : LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    items.push_back(text);
  }
  return items;
}

// A list view's messages carry pointers, which must point into its own
// process: a buffer there, written and read from here.
class RemoteBuffer {
 public:
  RemoteBuffer(HWND window, std::size_t size) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process_ != nullptr)
      memory_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }
  ~RemoteBuffer() {
    if (memory_ != nullptr) VirtualFreeEx(process_, memory_, 0, MEM_RELEASE);
    if (process_ != nullptr) CloseHandle(process_);
  }
  RemoteBuffer(const RemoteBuffer&) = delete;
  RemoteBuffer& operator=(const RemoteBuffer&) = delete;

  char* At(std::size_t offset) const { return static_cast<char*>(memory_) + offset; }
  bool Write(std::size_t offset, const void* data, std::size_t size) const {
    return memory_ != nullptr && WriteProcessMemory(process_, At(offset), data, size, nullptr) != FALSE;
  }
  bool Read(std::size_t offset, void* data, std::size_t size) const {
    return memory_ != nullptr && ReadProcessMemory(process_, At(offset), data, size, nullptr) != FALSE;
  }

 private:
  HANDLE process_ = nullptr;
  void* memory_ = nullptr;
};

constexpr std::size_t kCellChars = 512;

std::vector<std::wstring> TableRows(HWND list) {
  std::vector<std::wstring> rows;
  const auto count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  const int columns = header != nullptr ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 1;
  const RemoteBuffer remote(list, sizeof(LVITEMW) + kCellChars * sizeof(wchar_t));
  for (int row = 0; row < count; ++row) {
    std::wstring line;
    for (int column = 0; column < columns; ++column) {
      LVITEMW item{};
      item.iSubItem = column;
      item.cchTextMax = kCellChars;
      item.pszText = reinterpret_cast<LPWSTR>(remote.At(sizeof(LVITEMW)));
      std::wstring cell(kCellChars, L'\0');
      if (!remote.Write(0, &item, sizeof item)) return rows;
      SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote.At(0)));
      remote.Read(sizeof(LVITEMW), cell.data(), kCellChars * sizeof(wchar_t));
      cell.resize(wcsnlen(cell.c_str(), kCellChars));
      line += (column == 0 ? L"" : L"   ") + cell;
    }
    rows.push_back(line);
  }
  return rows;
}

// Selects a table's row as a click would, which also tells its window.
void SelectRow(HWND list, int index) {
  const RemoteBuffer remote(list, sizeof(LVITEMW));
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  if (remote.Write(0, &item, sizeof item)) {
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(remote.At(0)));
  }
}

void PressKeys(const std::vector<WORD>& down, WORD key) {
  std::vector<INPUT> inputs;
  auto add = [&inputs](WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  };
  for (WORD modifier : down) add(modifier, false);
  add(key, false);
  add(key, true);
  for (auto it = down.rbegin(); it != down.rend(); ++it) add(*it, true);
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  Sleep(150);
}

bool PressKey(const std::wstring& name) {
  std::vector<WORD> modifiers;
  std::wstring key = name;
  for (;;) {
    if (key.rfind(L"shift+", 0) == 0) {
      modifiers.push_back(VK_SHIFT);
      key = key.substr(6);
    } else if (key.rfind(L"alt+", 0) == 0) {
      modifiers.push_back(VK_MENU);
      key = key.substr(4);
    } else {
      break;
    }
  }
  WORD vk = 0;
  if (key == L"tab")
    vk = VK_TAB;
  else if (key == L"enter")
    vk = VK_RETURN;
  else if (key == L"esc")
    vk = VK_ESCAPE;
  else if (key == L"space")
    vk = VK_SPACE;
  else if (key == L"down")
    vk = VK_DOWN;
  else if (key == L"up")
    vk = VK_UP;
  else if (key.size() == 1 && iswalnum(key[0]))
    vk = static_cast<WORD>(towupper(key[0]));
  if (vk == 0) return false;
  PressKeys(modifiers, vk);
  return true;
}

int Usage() {
  std::fputs("usage: fetchwell-probe COMMAND ARGUMENTS (see the source's head)\n", stderr);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Lines end in LF alone, as the shell that reads them expects.
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc < 3) return Usage();
  const std::wstring command = argv[1];
  const std::wstring title = argv[2];
  const double seconds = argc > 3 ? _wtof(argv[argc - 1]) : 0;

  if (command == L"list") {
    EnumWindows(
        [](HWND window, LPARAM) -> BOOL {
          if (IsWindowVisible(window) == FALSE) return TRUE;
          DWORD_PTR ignored = 0;
          const bool hung = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 3000, &ignored) == 0;
          Print(L"\"" + WindowText(window) + L"\"" + (hung ? L" (not responding)" : L""));
          return TRUE;
        },
        0);
    return 0;
  }
  if (command == L"wait") {
    if (argc != 4) return Usage();
    return WaitTop(title, seconds) != nullptr ? 0 : Fail(L"no window \"" + title + L"\"");
  }
  if (command == L"gone") {
    if (argc != 4) return Usage();
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    while (FindTop(title) != nullptr) {
      if (GetTickCount64() >= end) return Fail(L"window \"" + title + L"\" still open");
      Sleep(100);
    }
    return 0;
  }
  if (command == L"box") {
    if (argc != 5) return Usage();
    HWND box = WaitTop(title, _wtof(argv[3]));
    if (box == nullptr) return Fail(L"no message box \"" + title + L"\"");
    Print(WindowText(GetDlgItem(box, 0xFFFF)));
    const std::wstring answer = argv[4];
    const int button = answer == L"yes" ? IDYES : answer == L"no" ? IDNO : IDOK;
    HWND target = GetDlgItem(box, button);
    if (target == nullptr) return Fail(L"the box has no button " + answer);
    PostMessageW(target, BM_CLICK, 0, 0);
    return 0;
  }

  HWND top = WaitTop(title, 10);
  if (top == nullptr) return Fail(L"no window \"" + title + L"\"");
  if (command == L"rect") {
    RECT rect{};
    GetWindowRect(top, &rect);
    Print(std::to_wstring(rect.right - rect.left) + L"x" + std::to_wstring(rect.bottom - rect.top) + L"+" +
          std::to_wstring(rect.left) + L"+" + std::to_wstring(rect.top));
    return 0;
  }
  if (command == L"focus") {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(top, nullptr), &info) == FALSE ||
        info.hwndFocus == nullptr) {
      return Fail(L"nothing has the keyboard");
    }
    Print(std::to_wstring(GetDlgCtrlID(info.hwndFocus)));
    return 0;
  }
  if (command == L"keys") {
    SetForegroundWindow(top);
    Sleep(200);
    for (int i = 3; i < argc; ++i) {
      if (!PressKey(argv[i])) return Usage();
    }
    return 0;
  }
  if (argc < 4) return Usage();
  const int id = _wtoi(argv[3]);
  HWND control = GetDlgItem(top, id);
  if (control == nullptr) return Fail(L"no control " + std::wstring(argv[3]));

  if (command == L"text") {
    Print(WindowText(control));
    return 0;
  }
  if (command == L"items") {
    for (const std::wstring& item : IsClass(control, L"SysListView32") ? TableRows(control) : Items(control))
      Print(item);
    return 0;
  }
  if (command == L"state") {
    const LRESULT check = SendMessageW(control, BM_GETCHECK, 0, 0);
    Print(std::wstring(IsWindowEnabled(control) != FALSE ? L"enabled" : L"disabled") +
          (IsWindowVisible(control) != FALSE ? L" visible" : L" hidden") +
          (check == BST_CHECKED ? L" checked" : L" unchecked"));
    return 0;
  }
  if (command == L"waittext") {
    if (argc != 6) return Usage();
    const std::wstring wanted = argv[4];
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    for (;;) {
      if (WindowText(control).find(wanted) != std::wstring::npos) return 0;
      if (GetTickCount64() >= end) {
        Print(WindowText(control));
        return Fail(L"no \"" + wanted + L"\" in control " + argv[3]);
      }
      Sleep(100);
    }
  }
  if (command == L"settext") {
    if (argc != 5) return Usage();
    if (IsWindowEnabled(control) == FALSE) return Fail(L"control " + std::wstring(argv[3]) + L" is disabled");
    SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4]));
    return 0;
  }
  if (command == L"click") {
    if (IsWindowEnabled(control) == FALSE || IsWindowVisible(control) == FALSE) {
      return Fail(L"control " + std::wstring(argv[3]) + L" is disabled or hidden");
    }
    PostMessageW(control, BM_CLICK, 0, 0);
    return 0;
  }
  if (command == L"select") {
    if (argc != 5) return Usage();
    if (IsWindowEnabled(control) == FALSE) return Fail(L"control " + std::wstring(argv[3]) + L" is disabled");
    const int index = _wtoi(argv[4]);
    if (IsClass(control, L"SysListView32")) {
      SelectRow(control, index);
      return 0;
    }
    const bool combo = IsClass(control, L"ComboBox");
    SendMessageW(control, combo ? CB_SETCURSEL : LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // What the list tells its window when the user picks a line.
    PostMessageW(top, WM_COMMAND, MAKEWPARAM(id, combo ? CBN_SELCHANGE : LBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(control));
    return 0;
  }
  return Usage();
}
