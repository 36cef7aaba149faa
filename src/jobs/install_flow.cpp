/*
 * Installs a product into a folder that is absent or empty. It refuses any other folder, downloads
 * the requested packages, lets PrepareApply journal what the apply will create, then creates the
 * folder, extracts and checks that the program file exists. Any failure from folder creation on
 * goes through RollBackAfterFailure, which takes the folder back to absent or empty. MarkApplied
 * runs only once the updater copy and the installed record are in place; the runtime check,
 * shortcut and start come after it.
 */
#include "common/file_system.h"
#include "common/folder_tree.h"
#include "common/system_error.h"
#include "common/text.h"
#include "jobs/update_job.h"

namespace fw {

bool UpdateJob::RunInstall() {
  const std::wstring& target = request.targetFolder;
  const bool existed = PathExists(target);
  // An existing path passes only as a folder with nothing in it, so a file by that name or a
  // non-empty folder is refused before any download.
  if (existed && !(FolderExists(target) && IsFolderEmpty(target))) {
    sink->OnLog(L"Error: install is only allowed into a new or empty folder: " +
                EscapeControlCharacters(target));
    return false;
  }
  // Two packages with a shortcut give 2 + 2 + 1 = 5 steps.
  std::vector<PackageSlot> packages = RequestedPackages();
  // Downloads, then install, runtime check and the optional shortcut.
  stepCount = static_cast<std::int32_t>(packages.size()) + 2 + (request.createDesktopShortcut ? 1 : 0);

  if (!DownloadPackages(packages)) return false;
  // A cancel seen here leaves the folder untouched.
  if (cancelRequested.load()) return false;

  BeginStep(L"Install");
  if (!PrepareApply(packages)) return false;  // nothing written yet
  // The journal already says applying, so this failure must be rolled back.
  if (!CreateFolderTree(target) || !FolderExists(target)) {
    sink->OnLog(L"Error: cannot create folder - " + EscapeControlCharacters(target) + L" (" +
                SystemErrorText(LastSystemError()) + L")");
    RollBackAfterFailure();
    return false;
  }
  sink->OnLog(L"  Folder created: " + EscapeControlCharacters(target));

  bool installed = ExtractPackages(packages);
  if (installed && !FileExists(ExecutablePath())) {
    sink->OnLog(L"Error: after install, " + request.product.exeName +
                L" is missing. Check the package contents.");
    installed = false;
  }

  if (!installed) {
    // Back to where the install began: absent when it was absent, empty when it was empty.
    sink->OnLog(existed ? L"Install failed - removing the installed files."
                        : L"Install failed - removing the new folder.");
    RollBackAfterFailure();
    return false;
  }

  CopyUpdater();
  RecordInstalled(packages);
  // Comes after the record is written, so the journal marks only a complete folder as applied.
  MarkApplied();
  CheckVcRuntime();
  if (request.createDesktopShortcut) CreateDesktopShortcut();
  if (request.runWhenFinished) StartProgram();
  return true;
}

}  // namespace fw
