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
  stepCount = 3 + (request.createDesktopShortcut ? 1 : 0) + (request.hasMachineConfig ? 1 : 0) +
              (request.hasResources ? 1 : 0) + (request.hasExt ? 1 : 0);

  std::wstring configPath, extPath, applicationPath, resourcesPath;
  if (request.hasMachineConfig) {
    BeginStep(L"Download machine config");
    if (!DownloadPackage(request.machineConfig, L"Machine config", configPath)) return false;
  }
  if (request.hasExt) {
    BeginStep(L"Download ext");
    if (!DownloadPackage(request.ext, L"Ext", extPath)) return false;
  }
  BeginStep(L"Download application");
  if (!DownloadPackage(request.application, L"Application", applicationPath)) return false;
  if (request.hasResources) {
    BeginStep(L"Download resources");
    if (!DownloadPackage(request.resources, L"Resources", resourcesPath)) return false;
  }
  if (cancelRequested.load()) return false;

  BeginStep(L"Install");
  if (!CreateFolderTree(target) || !FolderExists(target)) {
    sink->OnLog(L"Error: cannot create folder - " + target + L" (" + SystemErrorText(LastSystemError()) +
                L")");
    return false;
  }
  sink->OnLog(L"  Folder created: " + target);

  bool installed = true;
  if (request.hasMachineConfig) installed = ExtractPackage(configPath, L"Machine config");
  if (installed && request.hasExt) installed = ExtractPackage(extPath, L"Ext");
  if (installed) installed = ExtractPackage(applicationPath, L"Application");
  if (installed && request.hasResources) installed = ExtractPackage(resourcesPath, L"Resources");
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
