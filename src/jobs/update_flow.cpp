#include "common/file_system.h"
#include "common/text.h"
#include "jobs/update_job.h"

namespace fw {

bool UpdateJob::RunUpdate() {
  if (!FileExists(ExecutablePath())) {
    sink->OnLog(L"Error: target folder does not contain " + request.product.exeName + L".");
    return false;
  }
  std::vector<PackageSlot> packages = RequestedPackages();
  // Downloads, then close, backup, install and runtime check.
  stepCount = static_cast<std::int32_t>(packages.size()) + 4;

  // Everything is downloaded and verified while the product may still run.
  if (!DownloadPackages(packages)) return false;
  if (cancelRequested.load()) return false;

  if (!CloseRunningProgram()) return false;
  if (!BackupInstallation()) return false;
  // The last point at which a cancel leaves the installation untouched.
  if (cancelRequested.load()) return false;

  BeginStep(L"Install");
  if (!PrepareApply(packages)) return false;  // nothing written yet
  if (!ExtractPackages(packages)) {
    if (!backupPath.empty())
      sink->OnLog(L"You can restore the previous state from the backup: " +
                  EscapeControlCharacters(backupPath));
    // A half-written installation is never left behind: back to the old tree.
    RollBackAfterFailure();
    return false;
  }
  CopyUpdater();
  RecordInstalled(packages);
  MarkApplied();
  RemoveOldBackups();
  CheckVcRuntime();
  if (request.runWhenFinished) StartProgram();
  return true;
}

}  // namespace fw
