#pragma once
// Runs the main window modally until the user (or the end of an automatic
// job) closes it.

#include <string>
#include <vector>

#include "startup/options.h"
#include "startup/settings_file.h"

namespace fw {

class HttpClient;

// Whether anybody can see the windows: not on the offscreen or minimal platforms.
bool WindowIsSeen();

// startupLines open the window's log (what start-up found and settled);
// settings are the administrator's, which the window's choices start from.
// Returns the run's exit status (WindowExit).
int RunMainWindow(HttpClient& client, const UpdaterOptions& options, const AdminSettings& settings,
                  std::vector<std::wstring> startupLines);

}  // namespace fw
