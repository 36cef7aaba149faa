#include "ui/log_view.h"

#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>

#include "common/text.h"
#include "startup/log_file.h"
#include "startup/log_style.h"

namespace fw {
namespace {

constexpr int kLogPointSize = 9;

// A byte kept from a name that is not valid UTF-8 is shown as "\xFF", as in the log file.
QString ToQString(std::wstring_view text) { return QString::fromStdWString(ShowRawBytes(text)); }

}  // namespace

CLogView::CLogView(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("logView"));
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QPalette pal = palette();
  pal.setColor(QPalette::Base, QColor(24, 24, 28));
  pal.setColor(QPalette::Text, QColor(210, 210, 210));
  setPalette(pal);
  // No limit on the number of blocks: nothing is ever removed from the view.
  setMaximumBlockCount(0);
}

void CLogView::AppendLine(std::wstring_view line) {
  const LogLineStyle style = GetLogLineStyle(line);
  QTextCharFormat format;
  format.setFontFamilies({font().family()});
  format.setFontPointSize(kLogPointSize);
  format.setFontWeight(style.bold ? QFont::Bold : QFont::Normal);
  format.setForeground(QColor(style.red, style.green, style.blue));

  // Error texts may carry CR LF inside; they continue in the same style.
  const QString text = ToQString(WithUnixLineEnds(line));

  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  // One block per line; the document's initial empty block takes the first.
  if (hasAppended_) cursor.insertBlock(QTextBlockFormat(), format);
  cursor.insertText(text, format);
  hasAppended_ = true;
  setTextCursor(cursor);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());

  if (logFile_ != nullptr) logFile_->Append(line);
}

}  // namespace fw
