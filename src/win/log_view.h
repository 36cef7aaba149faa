#pragma once
// The coloured log in the main window's rich-edit control: one line per
// report, coloured and weighted as the Qt window's log (the rules are
// shared), kept whole (64 Mi characters), scrolled to the newest line, and
// written to the run's log file as it is shown.

#include <windows.h>

#include <string_view>

namespace fw {
class LogFile;
}

namespace fw::win {

class LogView {
 public:
  // control: the rich edit (class "RichEdit50W"); logFile may be null.
  void Attach(HWND control, LogFile* logFile);
  void AppendLine(std::wstring_view line);

 private:
  HWND control_ = nullptr;
  LogFile* logFile_ = nullptr;
  bool hasLines_ = false;
};

}  // namespace fw::win
