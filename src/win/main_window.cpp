// MainWindow: opening the window, drawing the model, and its size and layout.
// Jobs are in main_window_job.cpp.
#include "win/main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <string_view>

#include "choice/window_decisions.h"
#include "common/file_system.h"
#include "common/file_write.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/work_root.h"
#include "net/http_client.h"
#include "win/controls.h"
#include "win/dialogs.h"
#include "win/resource.h"

namespace fw::win {
namespace {

// The job runner's calls wait in the dispatcher until this message fetches them.
constexpr UINT kRunPending = WM_APP + 10;
// Starts the way back by a restore once the window shows; wParam: whether to ask first.
constexpr UINT kStartWayBack = WM_APP + 11;

// How each control follows the window's growth.
enum Anchor : unsigned { kStretchWidth = 1, kMoveRight = 2, kMoveDown = 4, kStretchHeight = 8 };

struct Placement {
  int id;
  unsigned anchor;
};

constexpr Placement kPlacements[] = {
    {IDC_FOLDER_LABEL, 0},
    {IDC_FOLDER, kStretchWidth},
    {IDC_BROWSE, kMoveRight},
    {IDC_FOLDER_STATUS, kStretchWidth},
    {IDC_PROGRAM_LABEL, 0},
    {IDC_PRODUCT1, 0},
    {IDC_PRODUCT2, 0},
    {IDC_VERSION_LABEL, 0},
    {IDC_VERSION, 0},
    {IDC_BETA, 0},
    {IDC_BUILD_GROUP, kStretchWidth},
    {IDC_BUILD, kStretchWidth},
    {IDC_INSTALL_GROUP, kStretchWidth},
    {IDC_CONFIG_LABEL, 0},
    {IDC_CONFIG, 0},
    {IDC_DESKTOP_SHORTCUT, 0},
    {IDC_LOG, kStretchWidth | kStretchHeight},
    {IDC_PROGRESS, kStretchWidth | kMoveDown},
    {IDC_PROGRESS_TEXT, kStretchWidth | kMoveDown},
    {IDC_LICENSES, kMoveDown},
    {IDC_RESTORE, kMoveDown},
    {IDC_RUN_WHEN_FINISHED, kMoveDown},
    {IDOK, kMoveRight | kMoveDown},
    {IDCANCEL, kMoveRight | kMoveDown},
};

// The log keeps at least this share of its first height when the window is made small.
constexpr int kLogMinimumPercent = 40;

bool IsComboBox(HWND control) {
  wchar_t className[32] = {};
  GetClassNameW(control, className, 32);
  return lstrcmpiW(className, L"ComboBox") == 0;
}

bool IsPushButton(HWND control) {
  wchar_t className[32] = {};
  GetClassNameW(control, className, 32);
  const LONG_PTR type = GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK;
  return lstrcmpiW(className, L"Button") == 0 && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

// The progress bar with the job's percentage written over it (its window text).
LRESULT CALLBACK ProgressBarProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  const LRESULT result = DefSubclassProc(bar, message, wParam, lParam);
  if (message == WM_PAINT) {
    const std::wstring text = GetText(bar);
    if (text.empty()) return result;
    HDC dc = GetDC(bar);
    RECT rect{};
    GetClientRect(bar, &rect);
    HGDIOBJ oldFont =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(GetParent(bar), WM_GETFONT, 0, 0)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, oldFont);
    ReleaseDC(bar, dc);
  }
  return result;
}

// The letters the main window's own captions use as keyboard shortcuts.
constexpr std::wstring_view kTakenMnemonics = L"TBPVEAMDLRFSIUC";

// The caption with a shortcut on its first letter that no other control uses
// ("Quarrix Designer" as "&Quarrix Designer", "Tovenly" as "T&ovenly"); an
// ampersand of the name itself is shown as one.
std::wstring WithMnemonic(const std::wstring& caption, std::wstring& taken) {
  std::wstring text;
  bool marked = false;
  for (const wchar_t c : caption) {
    const wchar_t upper = static_cast<wchar_t>(std::towupper(c));
    if (!marked && std::iswalnum(c) && taken.find(upper) == std::wstring::npos) {
      text += L'&';
      taken += upper;
      marked = true;
    }
    text += c;
    if (c == L'&') text += L'&';
  }
  return text;
}

}  // namespace

MainWindow::MainWindow(HttpClient& client, UpdaterOptions options, WindowPreferences preferences,
                       std::vector<std::wstring> startupLines)
    : client_(client),
      options_(std::move(options)),
      startupLines_(std::move(startupLines)),
      logFile_(LogFile::DefaultPath()),
      model_(
          client_, [this](const std::wstring& line) { AppendLog(line); },
          [](const std::function<void()>& work) {
            const WaitCursor waitCursor;
            work();
          },
          std::move(preferences)) {
  dispatcher_ = std::make_unique<QueuedUiDispatcher>([this] {
    if (HWND window = wakeWindow_.load(); window != nullptr) PostMessageW(window, kRunPending, 0, 0);
  });
  runner_ = std::make_unique<JobRunner>(static_cast<IJobView&>(*this), *dispatcher_, MonotonicClock{});
  check_ = std::make_unique<BackgroundWork>(*dispatcher_);
}

void MainWindow::ShowBar(int position, const std::wstring& text) {
  HWND bar = GetDlgItem(window_, IDC_PROGRESS);
  SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  if (GetText(bar) != text) {
    SetWindowTextW(bar, text.c_str());
    InvalidateRect(bar, nullptr, TRUE);
  }
}

MainWindow::~MainWindow() {
  // The runner stops a job that still runs; its reports must not reach a closed window.
  runner_.reset();
  check_.reset();
  client_.SetReleaseReport({});
  if (statusErrorBrush_ != nullptr) DeleteObject(statusErrorBrush_);
  if (bigIcon_ != nullptr) DestroyIcon(bigIcon_);
  if (smallIcon_ != nullptr) DestroyIcon(smallIcon_);
}

int MainWindow::Run() {
  DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr, DialogProc,
                  reinterpret_cast<LPARAM>(this));
  wakeWindow_ = nullptr;
  window_ = nullptr;
  return exitCode_;
}

INT_PTR CALLBACK MainWindow::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    auto* self = reinterpret_cast<MainWindow*>(lParam);
    self->window_ = window;
    self->wakeWindow_ = window;
    self->OnInitDialog();
    return TRUE;
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, DWLP_USER));
  return self != nullptr ? self->Handle(message, wParam, lParam) : FALSE;
}

INT_PTR MainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case kRunPending:
      dispatcher_->RunPending();
      return TRUE;
    case kStartWayBack:
      StartWayBackRestore(wParam != 0);
      return TRUE;
    case WM_SETCURSOR:
      // The check runs beside the window: the pointer says so and still works.
      if (!check_->IsRunning() || LOWORD(lParam) != HTCLIENT) return FALSE;
      SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
      SetWindowLongPtrW(window_, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case DM_GETDEFID: {
      // Enter clicks the push button that has the keyboard; from any other
      // control it starts the job.
      HWND focus = GetFocus();
      const int id =
          focus != nullptr && IsChild(window_, focus) && IsPushButton(focus) ? GetDlgCtrlID(focus) : IDOK;
      SetWindowLongPtrW(window_, DWLP_MSGRESULT, MAKELONG(id, DC_HASDEFID));
      return TRUE;
    }
    case WM_TIMER:
      // Only the close after a success is this window's own timer.
      if (wParam != kCloseTimer) return FALSE;
      KillTimer(window_, wParam);
      Close(IDOK);
      return TRUE;
    case WM_SIZE:
      if (wParam != SIZE_MINIMIZED) Layout();
      return TRUE;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      if (minimumTrack_.cx > 0) {
        info->ptMinTrackSize.x = minimumTrack_.cx;
        info->ptMinTrackSize.y = minimumTrack_.cy;
      }
      return TRUE;
    }
    case WM_DPICHANGED: {
      // Windows has scaled the controls; the layout's base follows them.
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      const double ratio = static_cast<double>(HIWORD(wParam)) / WindowDpi(window_);
      for (auto& [id, rect] : baseRects_) {
        rect = RECT{static_cast<LONG>(rect.left * ratio), static_cast<LONG>(rect.top * ratio),
                    static_cast<LONG>(rect.right * ratio), static_cast<LONG>(rect.bottom * ratio)};
      }
      baseClient_ =
          SIZE{static_cast<LONG>(baseClient_.cx * ratio), static_cast<LONG>(baseClient_.cy * ratio)};
      minimumTrack_ =
          SIZE{static_cast<LONG>(minimumTrack_.cx * ratio), static_cast<LONG>(minimumTrack_.cy * ratio)};
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC:
      // A folder that is no target is said in red.
      if (reinterpret_cast<HWND>(lParam) == GetDlgItem(window_, IDC_FOLDER_STATUS) &&
          model_.State() == FolderState::Invalid) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, RGB(176, 48, 48));
        SetBkMode(dc, TRANSPARENT);
        if (statusErrorBrush_ == nullptr) statusErrorBrush_ = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<INT_PTR>(statusErrorBrush_);
      }
      return FALSE;
    default:
      return FALSE;
  }
}

void MainWindow::OnInitDialog() {
  bigIcon_ = LoadProgramIcon(SM_CXICON);
  smallIcon_ = LoadProgramIcon(SM_CXSMICON);
  SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
  SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
  SetWindowTextW(window_, MainWindowTitle().c_str());
  SendDlgItemMessageW(window_, IDC_PROGRESS, PBM_SETRANGE32, 0, 1000);
  SetWindowSubclass(GetDlgItem(window_, IDC_PROGRESS), ProgressBarProc, 1, 0);
  CheckItem(window_, IDC_DESKTOP_SHORTCUT, true);
  CheckItem(window_, IDC_RUN_WHEN_FINISHED, true);
  CaptureLayout();
  log_.Attach(GetDlgItem(window_, IDC_LOG), &logFile_);
  ShowItem(window_, IDC_PROGRESS_TEXT, false);

  const std::vector<ProductInfo>& products = client_.Products();
  const int radios[2] = {IDC_PRODUCT1, IDC_PRODUCT2};
  std::wstring taken(kTakenMnemonics);
  for (std::size_t i = 0; i < 2; ++i) {
    if (i < products.size()) {
      SetItemText(window_, radios[i], WithMnemonic(products[i].displayName, taken));
    } else {
      ShowItem(window_, radios[i], false);
    }
  }

  for (const std::wstring& line : OpeningLogLines(client_, options_.relaunched, startupLines_))
    AppendLog(line);
  // Builds the signed release leaves out are found while lists are read, on
  // whichever thread reads them: the line reaches the log on this one.
  client_.SetReleaseReport([this](ReleaseFinding, const std::wstring& line) {
    dispatcher_->Post([this, line] { AppendLog(line); });
  });

  // New installs beside other content are suggested under the system drive's root.
  model_.Open(StartFolder(), GetParentFolder(GetModulePath()), L"C:\\");
  Render();
  RestoreSize();

  if (!options_.autoRun && model_.WayBackOfInstalled().kind == WayBackKind::RestoreBackup) {
    // A bad build with a good one in a backup: the way back is offered at once.
    PostMessageW(window_, kStartWayBack, 1, 0);
  }
  if (options_.autoRun) {
    // A Windows desktop always has someone who can see the window: a start
    // that cannot go ahead says why and waits for the user.
    const AutoStartDecision start =
        DecideAutoStart(model_.Choice(), model_.Installed(), &model_.WayBackOfInstalled());
    if (start.action == AutoStartDecision::Action::Start) {
      PostMessageW(window_, WM_COMMAND, IDOK, 0);
    } else if (start.action == AutoStartDecision::Action::UpToDate) {
      // A current installation is left alone: no download, backup or start.
      AppendLog(start.line);
      exitCode_ = static_cast<int>(WindowExit::Done);
      model_.SetClosing(true);
      PostMessageW(window_, WM_COMMAND, IDCANCEL, 0);
    } else if (start.action == AutoStartDecision::Action::WayBack) {
      AppendLog(start.line);
      PostMessageW(window_, kStartWayBack, 0, 0);
    } else {
      AppendLog(start.line);
    }
  }
}

void MainWindow::AppendLog(const std::wstring& line) { log_.AppendLine(line); }

void MainWindow::OnCommand(int id, int code) {
  switch (id) {
    case IDC_FOLDER:
      if (code == EN_CHANGE && !suppressFolderChange_) {
        model_.TypeFolder(GetItemText(window_, IDC_FOLDER));
        Render();
      } else if (code == EN_KILLFOCUS) {
        // A folder typed with "/" reads as Windows writes it once the user moves on.
        std::wstring text = GetItemText(window_, IDC_FOLDER);
        if (text.find(L'/') == std::wstring::npos) return;
        std::replace(text.begin(), text.end(), L'/', L'\\');
        model_.TypeFolder(text);
        Render();
      }
      return;
    case IDC_BROWSE:
      OnBrowse();
      return;
    case IDC_PRODUCT1:
    case IDC_PRODUCT2:
      if (code == BN_CLICKED) {
        model_.SelectProduct(id == IDC_PRODUCT1 ? 0 : 1);
        Render();
      }
      return;
    case IDC_VERSION:
      if (code == CBN_SELCHANGE) {
        model_.SelectVersion(static_cast<int>(SendDlgItemMessageW(window_, IDC_VERSION, CB_GETCURSEL, 0, 0)));
        Render();
      }
      return;
    case IDC_BETA:
      model_.SetBeta(IsItemChecked(window_, IDC_BETA));
      Render();
      return;
    case IDC_BUILD:
    case IDC_CONFIG:
      if (code == CBN_SELCHANGE) {
        const int position = static_cast<int>(SendDlgItemMessageW(window_, id, CB_GETCURSEL, 0, 0));
        if (id == IDC_BUILD) {
          model_.SelectBuild(position);
        } else {
          model_.SelectConfig(position);
        }
        Render();
      }
      return;
    case IDC_DESKTOP_SHORTCUT:
      model_.SetDesktopShortcut(IsItemChecked(window_, IDC_DESKTOP_SHORTCUT));
      return;
    case IDC_RUN_WHEN_FINISHED:
      model_.SetRunWhenFinished(IsItemChecked(window_, IDC_RUN_WHEN_FINISHED));
      return;
    case IDC_LICENSES:
      ShowLicenses(window_);
      return;
    case IDC_RESTORE:
      OnRestore();
      return;
    case IDOK:
      OnOK();
      return;
    case IDCANCEL:
      OnCancel();
      return;
    default:
      return;
  }
}

void MainWindow::OnBrowse() {
  std::wstring start = NearestExistingFolder(model_.TargetFolder());
  const std::wstring chosen = BrowseForFolder(
      window_, L"Select the program folder to update, or select/create an empty folder to install into.",
      start);
  if (chosen.empty()) return;
  model_.ChooseFolder(chosen);
  Render();
}

void MainWindow::Render() {
  const MainWindowView view = model_.View();
  if (GetItemText(window_, IDC_FOLDER) != view.folder) {
    // The window's own writes are no user edits.
    suppressFolderChange_ = true;
    SetDlgItemTextW(window_, IDC_FOLDER, view.folder.c_str());
    suppressFolderChange_ = false;
  }
  EnableItem(window_, IDC_FOLDER, view.folderEnabled);
  EnableItem(window_, IDC_BROWSE, view.folderEnabled);
  if (GetItemText(window_, IDC_FOLDER_STATUS) != view.statusText) {
    SetItemText(window_, IDC_FOLDER_STATUS, view.statusText);
  }
  InvalidateRect(GetDlgItem(window_, IDC_FOLDER_STATUS), nullptr, TRUE);

  CheckItem(window_, IDC_PRODUCT1, view.checkedProduct == 0);
  CheckItem(window_, IDC_PRODUCT2, view.checkedProduct == 1);
  // A radio button gives up its tab stop when it is unchecked: with neither
  // checked (a first start) the group keeps one on its first button.
  if (view.checkedProduct < 0) {
    HWND first = GetDlgItem(window_, IDC_PRODUCT1);
    SetWindowLongPtrW(first, GWL_STYLE, GetWindowLongPtrW(first, GWL_STYLE) | WS_TABSTOP);
  }
  EnableItem(window_, IDC_PRODUCT1, view.productsEnabled);
  EnableItem(window_, IDC_PRODUCT2, view.productsEnabled);

  DrawList(window_, IDC_VERSION, view.versions, shownVersions_);
  ShowItem(window_, IDC_VERSION_LABEL, view.versions.visible);
  CheckItem(window_, IDC_BETA, view.betaChecked);
  EnableItem(window_, IDC_BETA, view.betaEnabled);
  DrawList(window_, IDC_BUILD, view.builds, shownBuilds_);

  for (const int id : {IDC_INSTALL_GROUP, IDC_CONFIG_LABEL, IDC_DESKTOP_SHORTCUT}) {
    ShowItem(window_, id, view.installOptionsVisible);
  }
  DrawList(window_, IDC_CONFIG, view.configs, shownConfigs_);
  CheckItem(window_, IDC_DESKTOP_SHORTCUT, view.desktopShortcutChecked);
  EnableItem(window_, IDC_DESKTOP_SHORTCUT, view.desktopShortcutEnabled);
  if (installOptionsShown_ != view.installOptionsVisible) {
    installOptionsShown_ = view.installOptionsVisible;
    Layout();
  }

  ShowItem(window_, IDC_PROGRESS_TEXT, view.progressTextVisible);
  ShowItem(window_, IDC_RUN_WHEN_FINISHED, view.runWhenFinishedVisible);
  EnableItem(window_, IDC_RUN_WHEN_FINISHED, view.runWhenFinishedVisible);
  CheckItem(window_, IDC_RUN_WHEN_FINISHED, view.runWhenFinishedChecked);
  EnableItem(window_, IDC_RESTORE, view.restoreEnabled);
  // Alt+I or Alt+U starts, Alt+C closes or cancels.
  SetItemText(window_, IDOK, L"&" + view.startCaption);
  EnableItem(window_, IDOK, view.startEnabled);
  SetItemText(window_, IDCANCEL, L"&" + view.closeCaption);

  // A control that has just been disabled loses the keyboard; it goes to Cancel/Close.
  HWND focus = GetFocus();
  if (focus == nullptr || (IsChild(window_, focus) && !IsWindowEnabled(focus))) {
    SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(window_, IDCANCEL)), TRUE);
  }
}

void MainWindow::CaptureLayout() {
  RECT client{};
  GetClientRect(window_, &client);
  baseClient_ = SIZE{client.right, client.bottom};
  for (const Placement& placement : kPlacements) {
    HWND control = GetDlgItem(window_, placement.id);
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&rect), 2);
    if (IsComboBox(control)) {
      // A drop-down list's height is that of its open list, not of the closed box.
      RECT dropped{};
      SendMessageW(control, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
      rect.bottom = rect.top + (dropped.bottom - dropped.top);
    }
    baseRects_[placement.id] = rect;
  }
  RECT window{};
  GetWindowRect(window_, &window);
  const RECT& log = baseRects_[IDC_LOG];
  const LONG logSlack = (log.bottom - log.top) * (100 - kLogMinimumPercent) / 100;
  minimumTrack_ = SIZE{window.right - window.left, window.bottom - window.top - logSlack};
  installOptionsShown_ = true;
}

void MainWindow::Layout() {
  if (baseRects_.empty()) return;
  RECT client{};
  GetClientRect(window_, &client);
  const LONG dx = std::max<LONG>(0, client.right - baseClient_.cx);
  const LONG dy = client.bottom - baseClient_.cy;
  HDWP batch = BeginDeferWindowPos(static_cast<int>(std::size(kPlacements)));
  for (const Placement& placement : kPlacements) {
    RECT rect = baseRects_[placement.id];
    if (placement.id == IDC_LOG && !installOptionsShown_) {
      // Hidden install options leave their place to the log.
      rect.top = baseRects_[IDC_INSTALL_GROUP].top;
    }
    if ((placement.anchor & kMoveRight) != 0) OffsetRect(&rect, dx, 0);
    if ((placement.anchor & kMoveDown) != 0) OffsetRect(&rect, 0, dy);
    if ((placement.anchor & kStretchWidth) != 0) rect.right += dx;
    if ((placement.anchor & kStretchHeight) != 0) rect.bottom = std::max(rect.top + 1, rect.bottom + dy);
    HWND control = GetDlgItem(window_, placement.id);
    if (batch != nullptr) {
      batch = DeferWindowPos(batch, control, nullptr, rect.left, rect.top, rect.right - rect.left,
                             rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  if (batch != nullptr) EndDeferWindowPos(batch);
  InvalidateRect(window_, nullptr, TRUE);
}

namespace {

// Kept per user beside the window's size: the program folder worked on last.
std::wstring LastFolderPath() { return JoinPath(GetStateRoot(), L"last-folder"); }

}  // namespace

std::wstring MainWindow::StartFolder() const {
  if (!options_.progPath.empty()) return options_.progPath;
  // A copy in a program folder works on that folder; any other copy (the
  // installed one) on the folder it worked on last, while that still exists.
  const std::wstring updaterFolder = GetParentFolder(GetModulePath());
  for (const ProductInfo& product : client_.Products()) {
    if (FileExists(JoinPath(updaterFolder, product.exeName))) return {};
  }
  std::string kept;
  if (!ReadFileBytes(LastFolderPath(), kept)) return {};
  const std::wstring folder = Trim(Utf8ToWide(kept));
  return IsAbsolutePath(folder) && FolderExists(folder) ? folder : std::wstring();
}

void MainWindow::RememberFolder() {
  // Only a folder that holds a program is worth coming back to.
  if (model_.State() != FolderState::Update) return;
  std::uint32_t errorCode = 0;
  CreateFolderTree(GetStateRoot());
  WriteFileReplacing(LastFolderPath(), WideToUtf8(model_.TargetFolder()) + "\n", 0600, errorCode);
}

std::wstring MainWindow::SizeFilePath() const {
  // Kept per scale: a size chosen at 200 % means nothing at 100 %.
  return JoinPath(GetStateRoot(), FormatText(L"window-size-%d", WindowDpi(window_)));
}

void MainWindow::RestoreSize() {
  RECT frame{};
  GetWindowRect(window_, &frame);
  LONG width = frame.right - frame.left;
  LONG height = frame.bottom - frame.top;
  std::string kept;
  if (ReadFileBytes(SizeFilePath(), kept)) {
    const std::wstring text = Utf8ToWide(kept);
    const std::size_t blank = text.find(L' ');
    if (blank != std::wstring::npos) {
      const std::uint32_t keptWidth = ParseUnsigned32(text.substr(0, blank));
      const std::uint32_t keptHeight = ParseUnsigned32(text.substr(blank + 1));
      // Nonsense (a hand-edited or damaged file) keeps the default.
      if (keptWidth > 0 && keptWidth < 100000 && keptHeight > 0 && keptHeight < 100000) {
        width = static_cast<LONG>(keptWidth);
        height = static_cast<LONG>(keptHeight);
      }
    }
  }
  // The whole window, frame included, on the screen's free area, never below its minimum.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor) == FALSE) return;
  const RECT& work = monitor.rcWork;
  width = std::clamp<LONG>(width, minimumTrack_.cx, std::max(minimumTrack_.cx, work.right - work.left));
  height = std::clamp<LONG>(height, minimumTrack_.cy, std::max(minimumTrack_.cy, work.bottom - work.top));
  width = std::min<LONG>(width, work.right - work.left);
  height = std::min<LONG>(height, work.bottom - work.top);
  SetWindowPos(window_, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::SaveSize() {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (GetWindowPlacement(window_, &placement) == FALSE) return;
  const RECT& normal = placement.rcNormalPosition;
  const std::string text = WideToUtf8(FormatText(L"%d %d\n", static_cast<int>(normal.right - normal.left),
                                                 static_cast<int>(normal.bottom - normal.top)));
  // Not remembered costs nothing but the default size: a failure is not reported.
  std::uint32_t errorCode = 0;
  CreateFolderTree(GetStateRoot());
  WriteFileReplacing(SizeFilePath(), text, 0600, errorCode);
}

void MainWindow::Close(INT_PTR result) {
  SaveSize();
  RememberFolder();
  EndDialog(window_, result);
}

}  // namespace fw::win
