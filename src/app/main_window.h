#pragma once
// Runs the main window modally until the user closes it.

#include <string>
#include <vector>

#include "startup/options.h"

namespace fw {

class HttpClient;

// startupLines open the window's log (what start-up found and settled).
void RunMainWindow(HttpClient& client, const UpdaterOptions& options, std::vector<std::wstring> startupLines);

}  // namespace fw
