#include "common/file_system.h"
#include "jobs/update_job.h"

namespace fw {

bool UpdateJob::RunUpdate() {
  if (!FileExists(ExecutablePath())) {
    sink->OnLog(L"Error: target folder does not contain " + request.product.exeName + L".");
    return false;
  }
  stepCount = 5 + (request.hasExt ? 1 : 0) + (request.hasResources ? 1 : 0);

  // Everything is downloaded and verified while the product may still run.
  std::wstring extPath, applicationPath, resourcesPath;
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

  if (!CloseRunningProgram()) return false;
  if (!BackupInstallation()) return false;
  // The last point at which a cancel leaves the installation untouched.
  if (cancelRequested.load()) return false;

  BeginStep(L"Install");
  bool extracted = true;
  if (request.hasExt) extracted = ExtractPackage(extPath, L"Ext");
  if (extracted) extracted = ExtractPackage(applicationPath, L"Application");
  if (extracted && request.hasResources) extracted = ExtractPackage(resourcesPath, L"Resources");
  if (!extracted) {
    // No automatic rollback: the backup is the way back, so name it.
    if (!backupPath.empty())
      sink->OnLog(L"You can restore the previous state from the backup: " + backupPath);
    return false;
  }
  CopyUpdater();
  CheckVcRuntime();
  if (request.runWhenFinished) StartProgram();
  return true;
}

}  // namespace fw
