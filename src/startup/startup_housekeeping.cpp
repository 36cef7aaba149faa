/*
 * Tidies up after a self-update. It waits for the relaunching process to end, then tries again and
 * again to delete the executable that process left behind, sleeping between tries because a delete
 * can fail while the file is held.
 */
#include "startup/startup_housekeeping.h"

#include <thread>

#include "common/file_system.h"
#include "common/file_write.h"
#include "common/process.h"

namespace fw {

void WaitForRelaunchingParent(const UpdaterOptions& options, std::chrono::milliseconds timeout) {
  if (!options.relaunched || options.parentPid == 0) return;
  WaitForProcessExit(options.parentPid, static_cast<int>(timeout.count()));
}

void DeletePreviousExecutable(const std::wstring& path, int attempts, std::chrono::milliseconds pause) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // A folder at the path is never removed.
    if (!PathExists(path) || FolderExists(path)) return;
    if (RemoveFile(path)) return;
    std::this_thread::sleep_for(pause);
  }
}

std::wstring PreviousExecutablePath(const std::wstring& modulePath) { return modulePath + L".old"; }

}  // namespace fw
