#pragma once
// Runs the main window modally until the user (or the end of an automatic
// job) closes it.

#include <string>
#include <vector>

#include "startup/options.h"
#include "startup/settings_file.h"

namespace fw {

class HttpClient;

// Whether anybody can see the windows: not on the offscreen or minimal
// platforms, unless a harness answers the windows' questions there.
bool WindowIsSeen();
// For a harness that answers every window and question itself: the windows
// then wait for answers as they do on a screen. GUI thread, before start-up.
void TreatWindowsAsSeen();

// startupLines open the window's log (what start-up found and settled);
// settings are the administrator's, which the window's choices start from.
// Returns the run's exit status (WindowExit).
int RunMainWindow(HttpClient& client, const UpdaterOptions& options, const AdminSettings& settings,
                  std::vector<std::wstring> startupLines);

}  // namespace fw
