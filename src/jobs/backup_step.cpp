#include "archive/zip_writer.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "jobs/update_job.h"

namespace fw {
namespace {

// Progress is reported once per this many files; a backup has no byte total.
constexpr std::int32_t kBackupReportEvery = 20;

}  // namespace

bool UpdateJob::BackupInstallation() {
  BeginStep(L"Backup");
  const std::wstring zipName = L"Backup-" + FormatCompactTimestamp() + L".zip";
  // Beside the program folder, never inside it: a trailing separator is dropped first.
  const std::wstring backupFolder = NormalizePath(request.targetFolder) + L"-Backup";
  backupPath = JoinPath(backupFolder, zipName);
  sink->OnLog(L"  Location: " + backupPath);

  std::wstring error;
  const ZipAddProgressFn progress = [this](std::int32_t filesAdded) {
    if (filesAdded % kBackupReportEvery == 0) {
      sink->OnProgress(stepIndex, stepCount, FormatText(L"Backup (%d files)", filesAdded), 0, 0);
    }
    return !cancelRequested.load();
  };
  if (CreateZipFromFolder(request.targetFolder, backupPath, error, progress)) {
    sink->OnLog(L"  Backup complete (" + FormatSize(GetFileSize(backupPath)) + L")");
    return true;
  }
  if (cancelRequested.load()) return false;

  sink->OnLog(L"  Backup failed: " + error);
  if (!sink->AskYesNo(JobQuestion::ContinueWithoutBackup,
                      L"Backup failed.\r\n\r\n" + error + L"\r\n\r\nContinue the update without a backup?")) {
    return false;
  }
  sink->OnLog(L"  Continuing without backup");
  // A later failure must not point to a backup that does not exist.
  backupPath.clear();
  ++warningCount;
  return true;
}

}  // namespace fw
