#include "app/self_update_question.h"

#include "ui/message_box.h"

namespace fw {

bool AskContinueWithCurrentUpdater(QWidget* owner, const std::wstring& error) {
  const std::wstring text = L"Could not check for the latest updater.\r\n\r\n" + error +
                            L"\r\n\r\nContinue with the current updater?";
  return ShowMessageBox(owner, text, L"Updater check", MessageButtons::YesNo, MessageIcon::Warning) ==
         MessageAnswer::Yes;
}

}  // namespace fw
