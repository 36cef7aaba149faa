#pragma once
// Runs the main window modally until the user closes it.

#include "app/options.h"

namespace fw {

class HttpClient;

void RunMainWindow(HttpClient& client, const UpdaterOptions& options);

}  // namespace fw
