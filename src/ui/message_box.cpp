/*
 * Routes every box through ShowMessageBox, which records it and then either takes the next
 * prepared answer from a queue or runs a real QMessageBox. The queue and the records are
 * function-local statics shared by every caller for the whole process. MakeMessageBox is the one
 * place a box's look is set.
 */
#include "ui/message_box.h"

#include <QMessageBox>
#include <deque>
#include <memory>

#include "common/text.h"

namespace fw {
namespace {

// GUI thread only, like the boxes themselves.
std::deque<std::function<MessageAnswer()>>& PreparedAnswers() {
  static std::deque<std::function<MessageAnswer()>> answers;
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
  // Reached only for a value outside the four enumerators, since every case returns.
  return QMessageBox::NoIcon;
}

}  // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* owner, const std::wstring& text,
                                            const std::wstring& caption, MessageButtons buttons,
                                            MessageIcon icon) {
  const QString qtext = QString::fromStdWString(WithUnixLineEnds(text));
  auto box = std::make_unique<QMessageBox>(
      ToQtIcon(icon), QString::fromStdWString(caption), qtext,
      buttons == MessageButtons::YesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, owner);
  // Yes is the Enter default and No the Escape answer, so closing the box without a choice yields
  // No.
  if (buttons == MessageButtons::YesNo) {
    box->setDefaultButton(QMessageBox::Yes);
    box->setEscapeButton(QMessageBox::No);
  }
  return box;
}

MessageAnswer ShowMessageBox(QWidget* owner, const std::wstring& text, const std::wstring& caption,
                             MessageButtons buttons, MessageIcon icon) {
  Records().push_back({text, caption, buttons, icon});
  if (!PreparedAnswers().empty()) {
    // The entry is removed before the function runs, so a function that itself shows a box takes
    // the answer queued after it.
    const std::function<MessageAnswer()> answer = std::move(PreparedAnswers().front());
    PreparedAnswers().pop_front();
    return answer();
  }
  const std::unique_ptr<QMessageBox> box = MakeMessageBox(owner, text, caption, buttons, icon);
  const int pressed = box->exec();
  // An Ok box reports Ok however it was closed.
  if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
  return pressed == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

void SetNextMessageBoxAnswer(MessageAnswer answer) {
  PreparedAnswers().push_back([answer] { return answer; });
}

void SetNextMessageBoxAnswer(std::function<MessageAnswer()> answer) {
  PreparedAnswers().push_back(std::move(answer));
}

std::vector<MessageBoxRecord> TakeMessageBoxRecords() {
  std::vector<MessageBoxRecord> taken;
  // Swapping leaves the record list empty, so each record is handed out once.
  taken.swap(Records());
  return taken;
}

void ClearMessageBoxAnswers() { PreparedAnswers().clear(); }

}  // namespace fw
