#pragma once
// The main window's coloured log: read-only, dark, one style per line chosen
// from the line's wording (GetLogLineStyle). Lines are also written to the
// log file when one is attached.

#include <QPlainTextEdit>
#include <string_view>

namespace fw {

class LogFile;

class CLogView : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit CLogView(QWidget* parent = nullptr);

  // Appends the line unchanged and a line break, moves the cursor (and any
  // selection the user made) to the end and scrolls to the bottom. GUI thread only.
  void AppendLine(std::wstring_view line);

  // Not owned; may be null.
  void SetLogFile(LogFile* logFile) { logFile_ = logFile; }

 private:
  LogFile* logFile_ = nullptr;
  bool hasAppended_ = false;
};

}  // namespace fw
