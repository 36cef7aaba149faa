#pragma once
// Runs the main window modally until the user (or the end of an automatic
// job) closes it.

#include <string>
#include <vector>

#include "startup/options.h"

namespace fw {

class HttpClient;

// startupLines open the window's log (what start-up found and settled).
// Returns the run's exit status (WindowExit).
int RunMainWindow(HttpClient& client, const UpdaterOptions& options, std::vector<std::wstring> startupLines);

}  // namespace fw
