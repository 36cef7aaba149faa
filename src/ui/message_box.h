#pragma once
// Every message box of the windows goes through ShowMessageBox, so a test
// can answer boxes in advance instead of a user clicking them.

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMessageBox;
class QWidget;

namespace fw {

enum class MessageButtons { Ok, YesNo };
enum class MessageIcon { Information, Warning, Error, Question };
enum class MessageAnswer { Ok, Yes, No };

// Shows a modal box owned by `owner` and returns the button pressed (a box
// closed without a choice answers No, or Ok for an Ok box). Texts may use
// CR LF line ends. GUI thread only.
MessageAnswer ShowMessageBox(QWidget* owner, const std::wstring& text, const std::wstring& caption,
                             MessageButtons buttons, MessageIcon icon);
// The box ShowMessageBox shows, not yet shown (the README's screenshots show it).
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* owner, const std::wstring& text,
                                            const std::wstring& caption, MessageButtons buttons,
                                            MessageIcon icon);

// Test seam. While prepared answers are queued, boxes are not shown: each
// takes the next answer. Every box, shown or answered, is recorded.
struct MessageBoxRecord {
  std::wstring text;
  std::wstring caption;
  MessageButtons buttons = MessageButtons::Ok;
  MessageIcon icon = MessageIcon::Information;
};
void SetNextMessageBoxAnswer(MessageAnswer answer);
// The same, with the answer given by a function called when the box comes
// (a test can let time pass "while the box is open").
void SetNextMessageBoxAnswer(std::function<MessageAnswer()> answer);
std::vector<MessageBoxRecord> TakeMessageBoxRecords();
void ClearMessageBoxAnswers();

}  // namespace fw
