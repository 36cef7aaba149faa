#include "common/file_system.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/file_write.h"
#include "jobs/update_job.h"

namespace fw {

void UpdateJob::CopyUpdater() {
  const std::wstring source = environment.updaterPath.empty() ? GetModulePath() : environment.updaterPath;
  const std::wstring target = JoinPath(request.targetFolder, std::wstring(L"Fetchwell") + kExecutableSuffix);
  // Paths are compared as texts only; an updater started from the folder is the folder's own.
  if (source == target) {
    sink->OnLog(L"  Updater: already the latest");
    return;
  }
  std::uint32_t errorCode = 0;
  bool copied = CopyFileReplacing(source, target, errorCode);
  if (!copied) {
    // Where the system refuses to replace the file itself, move it aside; the
    // updater removes the ".old" file the next time it starts from there.
    const std::wstring old = target + L".old";
    RemoveFile(old);
    copied = RenameReplacing(target, old, errorCode) && CopyFileReplacing(source, target, errorCode);
  }
  if (!copied) {
    Warn(L"  Warning: failed to copy updater - " + SystemErrorText(errorCode));
    return;
  }
  sink->OnLog(L"  Updater copied: " + target);
}

}  // namespace fw
