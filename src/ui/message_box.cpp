#include "ui/message_box.h"

#include <QMessageBox>
#include <deque>

namespace fw {
namespace {

// GUI thread only, like the boxes themselves.
std::deque<MessageAnswer>& PreparedAnswers() {
  static std::deque<MessageAnswer> answers;
  return answers;
}

std::vector<MessageBoxRecord>& Records() {
  static std::vector<MessageBoxRecord> records;
  return records;
}

QMessageBox::Icon ToQtIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information:
      return QMessageBox::Information;
    case MessageIcon::Warning:
      return QMessageBox::Warning;
    case MessageIcon::Error:
      return QMessageBox::Critical;
    case MessageIcon::Question:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

MessageAnswer ShowMessageBox(QWidget* owner, const std::wstring& text, const std::wstring& caption,
                             MessageButtons buttons, MessageIcon icon) {
  Records().push_back({text, caption, buttons, icon});
  if (!PreparedAnswers().empty()) {
    const MessageAnswer answer = PreparedAnswers().front();
    PreparedAnswers().pop_front();
    return answer;
  }
  QString qtext = QString::fromStdWString(text);
  qtext.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QMessageBox box(ToQtIcon(icon), QString::fromStdWString(caption), qtext,
                  buttons == MessageButtons::YesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
                  owner);
  if (buttons == MessageButtons::YesNo) {
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
  }
  const int pressed = box.exec();
  if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
  return pressed == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

void SetNextMessageBoxAnswer(MessageAnswer answer) { PreparedAnswers().push_back(answer); }

std::vector<MessageBoxRecord> TakeMessageBoxRecords() {
  std::vector<MessageBoxRecord> taken;
  taken.swap(Records());
  return taken;
}

void ClearMessageBoxAnswers() { PreparedAnswers().clear(); }

}  // namespace fw
