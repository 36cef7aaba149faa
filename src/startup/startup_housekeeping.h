#pragma once
// Tidying up after an earlier run before this one starts its own work.
// Both steps run on the GUI thread at start-up and report nothing.

#include <chrono>
#include <string>

#include "startup/options.h"

namespace fw {

// Waits up to `timeout` for the updater that relaunched this one to end, so
// that its ".old" executable and work folder can be removed. Only when the
// options say relaunched with a parent id; a parent already gone means no wait.
void WaitForRelaunchingParent(const UpdaterOptions& options,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));

// Deletes the previous executable that a self-update left at `path`, trying
// up to `attempts` times with `pause` between tries. A missing path or a folder
// ends the loop at once; a file that resists stays.
void DeletePreviousExecutable(const std::wstring& path, int attempts = 10,
                              std::chrono::milliseconds pause = std::chrono::milliseconds(300));

// The previous executable's path: the running executable's path + ".old".
std::wstring PreviousExecutablePath(const std::wstring& modulePath);

}  // namespace fw
