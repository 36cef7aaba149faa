/*
 * Holds UpdateJob's closing steps: a desktop shortcut to the installed program, then starting it.
 * When environment.verifyStartMs is positive, the started process is watched for that long, and an
 * abnormal end within it goes to MarkFailedStart. MarkFailedStart stores the reason in failedStart
 * and marks the installed build bad, using the folder's installation record. All three steps only
 * warn through Warn or log through sink on failure, so the job itself goes on.
 */
#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"
#include "common/work_root.h"
#include "jobs/bad_builds.h"
#include "jobs/desktop_shortcut.h"
#include "jobs/update_job.h"

namespace fw {

void UpdateJob::CreateDesktopShortcut() {
  BeginStep(L"Desktop shortcut");
  const std::wstring folderName = GetFileNamePart(NormalizePath(request.targetFolder));
  std::wstring title = request.product.displayName;
  // The folder name is appended only when it differs from the product id: display name "Foo", id
  // "foo" and folder "foo-beta" give "Foo (foo-beta)"; folder "FOO" gives just "Foo".
  if (!EqualsIgnoringCase(folderName, request.product.id)) title += L" (" + folderName + L")";
  const std::wstring desktop = GetDesktopFolder();
  if (desktop.empty()) {
    // Never save a launcher under a relative name in whatever folder we run in.
    Warn(L"  Warning: Failed to create shortcut - the desktop folder is not known");
    return;
  }
  // The shortcut file is named after the title plus kShortcutExtension, directly in the desktop
  // folder.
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
  // Zero or a negative value means the process is launched and not watched at all.
  if (environment.verifyStartMs <= 0) {
    if (LaunchProcess(exePath, L"", request.targetFolder, error)) {
      sink->OnLog(L"Started: " + EscapeControlCharacters(exePath));
    } else {
      Warn(L"Warning: " + EscapeControlCharacters(error));
    }
    return;
  }
  StartWatch watch;
  if (!StartAndWatchProcess(exePath, request.targetFolder, environment.verifyStartMs, watch, error)) {
    Warn(L"Warning: " + EscapeControlCharacters(error));
    return;
  }
  sink->OnLog(L"Started: " + EscapeControlCharacters(exePath));
  // Rounded up to whole seconds: 1500 ms gives "2 s", 1000 ms gives "1 s".
  const std::wstring seconds = FormatText(L"%d s", (environment.verifyStartMs + 999) / 1000);
  // Still running, a normal end and an abnormal end are the three outcomes; only the last marks
  // the build bad.
  if (!watch.ended) {
    sink->OnLog(L"  It was still running after " + seconds + L".");
  } else if (!watch.abnormal) {
    sink->OnLog(L"  It " + watch.how + L" within " + seconds + L", a normal end.");
  } else {
    MarkFailedStart(watch.how + L" within " + seconds + L" of its start");
  }
}

void UpdateJob::MarkFailedStart(const std::wstring& how) {
  failedStart = how;
  Warn(L"Warning: the program " + how + L": the build failed to start.");
  InstalledRecord record;
  std::wstring error;
  // The record tells which build is installed; without it there is nothing to mark.
  if (!ReadInstalledRecord(request.targetFolder, record, error)) {
    Warn(L"Warning: the build cannot be marked bad: the folder has no usable installation record.");
    return;
  }
  // An empty badBuildsFolder in the environment means the user's state folder.
  const std::wstring folder =
      environment.badBuildsFolder.empty() ? GetUserStateFolder() : environment.badBuildsFolder;
  if (MarkBuildBad(folder, record, L"it " + how, error)) {
    sink->OnLog(L"  " + EscapeControlCharacters(record.build) + L" is marked bad on this machine.");
  } else {
    Warn(L"Warning: " + EscapeControlCharacters(error));
  }
}

}  // namespace fw
