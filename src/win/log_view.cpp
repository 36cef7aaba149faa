#include "win/log_view.h"

#include <richedit.h>

#include <string>

#include "common/text.h"
#include "startup/log_file.h"
#include "startup/log_style.h"

namespace fw::win {
namespace {

constexpr COLORREF kBackground = RGB(24, 24, 28);
constexpr LPARAM kTextLimit = 64 * 1024 * 1024;
constexpr LONG kPointSizeTwips = 9 * 20;

}  // namespace

void LogView::Attach(HWND control, LogFile* logFile) {
  control_ = control;
  logFile_ = logFile;
  SendMessageW(control_, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(kBackground));
  SendMessageW(control_, EM_EXLIMITTEXT, 0, kTextLimit);
}

void LogView::AppendLine(std::wstring_view line) {
  if (logFile_ != nullptr) logFile_->Append(line);
  if (control_ == nullptr) return;
  const LogLineStyle style = GetLogLineStyle(line);
  // A byte kept from a name that is not valid UTF-8 shows as "\xFF", as in the log file.
  // Multi-line error texts continue in the same style; the control's line end is CR.
  std::wstring shown = hasLines_ ? L"\r" : L"";
  for (const wchar_t c : WithUnixLineEnds(ShowRawBytes(line))) shown += c == L'\n' ? L'\r' : c;
  hasLines_ = true;

  // Appended at the end whatever the user has selected, then shown.
  CHARRANGE end{-1, -1};
  SendMessageW(control_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
  CHARFORMAT2W format{};
  format.cbSize = sizeof format;
  format.dwMask = CFM_COLOR | CFM_BOLD | CFM_SIZE;
  format.crTextColor = RGB(style.red, style.green, style.blue);
  format.dwEffects = style.bold ? CFE_BOLD : 0;
  format.yHeight = kPointSizeTwips;
  SendMessageW(control_, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  SendMessageW(control_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(shown.c_str()));
  SendMessageW(control_, WM_VSCROLL, SB_BOTTOM, 0);
}

}  // namespace fw::win
