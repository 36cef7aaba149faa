#include "common/file_system.h"
#include "common/file_write.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/text.h"
#include "jobs/update_job.h"

namespace fw {

void UpdateJob::CopyUpdater() {
  const std::wstring source = environment.updaterPath.empty() ? GetModulePath() : environment.updaterPath;
  const std::wstring target = JoinPath(request.targetFolder, UpdaterExecutableName());
  // Paths are compared as texts only; an updater started from the folder is the folder's own.
  if (source == target) {
    sink->OnLog(L"  Updater: already the latest");
    return;
  }
  std::uint32_t errorCode = 0;
  bool copied = CopyFileReplacing(source, target, errorCode);
  // Where the system refuses to replace the file itself, move it aside; the
  // updater removes the ".old" file the next time it starts from there. With
  // no file there is nothing to move, and the copy's own error is the reason.
  if (!copied && PathExists(target)) {
    const std::wstring old = target + L".old";
    RemoveFile(old);
    if (RenameReplacing(target, old, errorCode)) {
      copied = CopyFileReplacing(source, target, errorCode);
      // Never leave the folder without its updater: the old one goes back.
      std::uint32_t restoreError = 0;
      if (!copied) RenameReplacing(old, target, restoreError);
    }
  }
  if (!copied) {
    Warn(L"  Warning: failed to copy updater - " + SystemErrorText(errorCode));
    return;
  }
  sink->OnLog(L"  Updater copied: " + EscapeControlCharacters(target));
}

}  // namespace fw
