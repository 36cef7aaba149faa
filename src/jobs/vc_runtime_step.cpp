/*
 * Makes sure the VC++ runtime is installed at least at kMinimumVcRuntimeVersion. CheckVcRuntime
 * opens the step, stops when the platform says the runtime does not apply, and then runs
 * EnsureVcRuntime for x86 and, on a 64-bit system, for x64. EnsureVcRuntime compares the installed
 * version with the minimum and, when it is lower, downloads the redistributable into
 * packagesFolder. It holds the file open while its signature is verified, compares the installed
 * version with the file's own version, and runs the installer elevated. Each failure is reported
 * through Warn and ends only that architecture's check, so the job goes on.
 */
#include "common/file_write.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/text.h"
#include "jobs/update_job.h"

namespace fw {
namespace {

// The installer exit codes that the final switch treats as outcomes other than failure; any other
// code is warned with its number.
constexpr std::uint32_t kExitSuccess = 0;
constexpr std::uint32_t kExitNewerInstalled = 1638;
constexpr std::uint32_t kExitRestartRequired = 3010;

}  // namespace

void UpdateJob::CheckVcRuntime() {
  BeginStep(L"Check VC++ runtime");
  IVcRuntimePlatform& platform = VcRuntime();
  if (!platform.RuntimeApplies()) {
    sink->OnLog(L"  VC++ runtime: not required on this platform");
    return;
  }
  EnsureVcRuntime(L"x86");
  // A cancelled x86 download returns without a warning, so checking the flag here keeps the x64
  // check from starting after a cancel.
  if (platform.Is64BitSystem() && !cancelRequested.load()) EnsureVcRuntime(L"x64");
}

void UpdateJob::EnsureVcRuntime(const std::wstring& architecture) {
  IVcRuntimePlatform& platform = VcRuntime();
  const std::wstring prefix = L"  " + architecture + L": ";
  const std::wstring installed = platform.QueryVcRuntimeVersion(architecture);
  // An empty version means no installed runtime was found. For example, "14.40.33810" differs in
  // the second field (40 < 44), gives -1 and goes on to the download, while the minimum itself
  // gives 0 and stops here.
  if (!installed.empty() && CompareVersions(installed, kMinimumVcRuntimeVersion) >= 0) {
    sink->OnLog(prefix + L"installed " + installed);
    return;
  }

  const std::wstring url = platform.RedistributableUrl(architecture);
  const std::wstring localPath = JoinPath(packagesFolder, L"vc_redist." + architecture + L".exe");
  sink->OnLog(prefix + L"downloading " + url);
  // Always from scratch: a leftover file must never be taken as the installer.
  RemoveFile(localPath);
  std::wstring error;
  // The job's own client: its trust, bounds and retry pause apply here too.
  const FetchResult result = client->DownloadToFile(url, localPath, MakeTransferProgress(), error);
  // A cancel ends the check quietly, with no warning.
  if (result == FetchResult::Cancelled) return;
  if (result != FetchResult::Ok) {
    Warn(prefix + L"Warning: runtime download failed - " + error);
    return;
  }
  // Held from the check until the installer has ended: the file checked is
  // the file started, even though it lies in a folder the user can write.
  std::unique_ptr<IRuntimeInstaller> installer = platform.OpenInstaller(localPath, error);
  // A null installer keeps the error set by OpenInstaller, and a failed check keeps the one set by
  // VerifyMicrosoftSignature, so both paths share one warning.
  if (!installer || !installer->VerifyMicrosoftSignature(error)) {
    installer.reset();  // let go before removing it
    Warn(prefix + L"Warning: runtime installer rejected - " + error);
    RemoveFile(localPath);
    return;
  }

  const std::wstring fileVersion = installer->GetFileVersionText();
  // Checked against the installer's own version: installed "14.44.35211" and file "14.44.35211.0"
  // compare equal because the missing fourth field counts as 0, so nothing runs. An empty file
  // version never skips the install.
  if (!installed.empty() && !fileVersion.empty() && CompareVersions(installed, fileVersion) >= 0) {
    sink->OnLog(prefix + L"installed " + installed);
    return;
  }
  sink->OnLog(prefix + (installed.empty() ? L"not installed"
                                          : L"installed version " + installed + L" < " + fileVersion));
  sink->OnLog(prefix + L"installing " + fileVersion +
              L"... (an administrator permission prompt will appear)");

  std::uint32_t exitCode = 0;
  std::uint32_t errorCode = 0;
  // Only Ran reaches the exit code; a declined prompt or a failed start returns with its own
  // warning.
  switch (installer->Run(exitCode, errorCode)) {
    case InstallerStart::Ran:
      break;
    case InstallerStart::Declined:
      Warn(prefix + L"Warning: runtime install failed - The administrator permission request was cancelled");
      return;
    case InstallerStart::Failed:
      Warn(prefix + L"Warning: runtime install failed - " + SystemErrorText(errorCode));
      return;
  }
  switch (exitCode) {
    case kExitSuccess:
      sink->OnLog(prefix + L"runtime installed");
      break;
    case kExitNewerInstalled:
      sink->OnLog(prefix + L"a newer version is already installed");
      break;
    case kExitRestartRequired:
      sink->OnLog(prefix + L"runtime installed - restart required");
      // Set only for the restart exit code; the other outcomes leave the flag as it was.
      restartRequired = true;
      break;
    default:
      Warn(prefix + FormatText(L"Warning: runtime install failed (exit code %lu)", exitCode));
  }
}

}  // namespace fw
