#pragma once
// The one question every failed self-update ends in. GUI thread only.

#include <string>

class QWidget;

namespace fw {

// "Could not check for the latest updater. ... Continue with the current
// updater?" with Yes and No; true exactly when the user answers Yes.
bool AskContinueWithCurrentUpdater(QWidget* owner, const std::wstring& error);

}  // namespace fw
