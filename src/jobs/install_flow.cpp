#include "common/file_system.h"
#include "common/system_error.h"
#include "jobs/update_job.h"

namespace fw {

bool UpdateJob::RunInstall() {
  const std::wstring& target = request.targetFolder;
  const bool existed = PathExists(target);
  if (existed && !(FolderExists(target) && IsFolderEmpty(target))) {
    sink->OnLog(L"Error: install is only allowed into a new or empty folder: " + target);
    return false;
  }
  std::vector<PackageSlot> packages = RequestedPackages();
  // Downloads, then install, runtime check and the optional shortcut.
  stepCount = static_cast<std::int32_t>(packages.size()) + 2 + (request.createDesktopShortcut ? 1 : 0);

  if (!DownloadPackages(packages)) return false;
  if (cancelRequested.load()) return false;

  BeginStep(L"Install");
  if (!CreateFolderTree(target) || !FolderExists(target)) {
    sink->OnLog(L"Error: cannot create folder - " + target + L" (" + SystemErrorText(LastSystemError()) +
                L")");
    return false;
  }
  sink->OnLog(L"  Folder created: " + target);

  bool installed = ExtractPackages(packages);
  if (installed && !FileExists(ExecutablePath())) {
    sink->OnLog(L"Error: after install, " + request.product.exeName +
                L" is missing. Check the package contents.");
    installed = false;
  }

  if (!installed) {
    // Back to where the install began: absent when it was absent, empty when it was empty.
    if (!existed) {
      sink->OnLog(L"Install failed - removing the new folder.");
      DeleteFolderTree(target);
    } else {
      sink->OnLog(L"Install failed - removing the installed files.");
      DeleteFolderTree(target);
      CreateFolderTree(target);
    }
    return false;
  }

  CopyUpdater();
  CheckVcRuntime();
  if (request.createDesktopShortcut) CreateDesktopShortcut();
  if (request.runWhenFinished) StartProgram();
  return true;
}

}  // namespace fw
