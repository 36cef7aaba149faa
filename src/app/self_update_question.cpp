/*
 * Shows the question as a Yes/No warning box owned by owner; only a Yes answer returns true.
 */
#include "app/self_update_question.h"

#include "startup/self_update.h"
#include "ui/message_box.h"

namespace fw {

bool AskContinueWithCurrentUpdater(QWidget* owner, const std::wstring& error) {
  return ShowMessageBox(owner, ContinueWithCurrentUpdaterQuestion(error), L"Updater check",
                        MessageButtons::YesNo, MessageIcon::Warning) == MessageAnswer::Yes;
}

}  // namespace fw
