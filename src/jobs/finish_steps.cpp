#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"
#include "jobs/desktop_shortcut.h"
#include "jobs/update_job.h"

namespace fw {

void UpdateJob::CreateDesktopShortcut() {
  BeginStep(L"Desktop shortcut");
  const std::wstring folderName = GetFileNamePart(NormalizePath(request.targetFolder));
  std::wstring title = request.product.displayName;
  if (!EqualsIgnoringCase(folderName, request.product.id)) title += L" (" + folderName + L")";
  const std::wstring desktop = GetDesktopFolder();
  if (desktop.empty()) {
    // Never save a launcher under a relative name in whatever folder we run in.
    Warn(L"  Warning: Failed to create shortcut - the desktop folder is not known");
    return;
  }
  const std::wstring linkPath = JoinPath(desktop, title + kShortcutExtension);
  std::wstring error;
  if (CreateShortcut(ExecutablePath(), request.targetFolder, linkPath, title,
                     L"Brenmoor " + request.product.displayName, error)) {
    sink->OnLog(L"  " + EscapeControlCharacters(linkPath));
  } else {
    Warn(L"  Warning: " + EscapeControlCharacters(error));
  }
}

void UpdateJob::StartProgram() {
  const std::wstring exePath = ExecutablePath();
  std::wstring error;
  if (LaunchProcess(exePath, L"", request.targetFolder, error)) {
    sink->OnLog(L"Started: " + EscapeControlCharacters(exePath));
  } else {
    Warn(L"Warning: " + EscapeControlCharacters(error));
  }
}

}  // namespace fw
