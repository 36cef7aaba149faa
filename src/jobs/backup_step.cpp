#include "archive/zip_writer.h"
#include "common/file_system.h"
#include "common/folder_tree.h"
#include "common/paths.h"
#include "common/text.h"
#include "jobs/update_job.h"

namespace fw {
namespace {

// Progress is reported once per this many files; a backup has no byte total.
constexpr std::int32_t kBackupReportEvery = 20;
// Headers, a name and an extra field of a stored entry, generously.
constexpr std::uint64_t kEntryOverheadBytes = 512;

}  // namespace

bool UpdateJob::BackupInstallation() {
  BeginStep(L"Backup");
  // Beside the program folder, never inside it: a trailing separator is dropped first.
  const std::wstring backupFolder = BackupFolder();
  // Two runs within one second must not share a name: the second backup
  // would replace the first.
  const std::wstring stamp = FormatCompactTimestamp();
  backupPath = JoinPath(backupFolder, L"Backup-" + stamp + L".zip");
  for (int number = 2; PathExists(backupPath); ++number) {
    backupPath = JoinPath(backupFolder, FormatText(L"Backup-%s-%d.zip", stamp, number));
  }
  sink->OnLog(L"  Location: " + EscapeControlCharacters(backupPath));

  std::wstring error = CheckBackupSpace(backupFolder);
  if (!error.empty()) return ContinueWithoutBackup(error);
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
  return ContinueWithoutBackup(EscapeControlCharacters(error));
}

std::wstring UpdateJob::CheckBackupSpace(const std::wstring& backupFolder) const {
  const TreeSize tree = MeasureTree(request.targetFolder);
  // Stored entries: the files themselves plus their headers and names.
  const std::uint64_t needed = tree.bytes + tree.files * kEntryOverheadBytes + kEntryOverheadBytes;
  std::uint64_t available = 0;
  if (!GetFreeSpace(backupFolder, available) || available >= needed) return {};
  return L"Not enough free space in " + EscapeControlCharacters(backupFolder) + L": " + FormatSize(needed) +
         L" needed, " + FormatSize(available) + L" free";
}

bool UpdateJob::ContinueWithoutBackup(const std::wstring& error) {
  sink->OnLog(L"  Backup failed: " + error);
  const wchar_t* what = request.kind == JobKind::Restore ? L"restore" : L"update";
  if (!sink->AskYesNo(
          JobQuestion::ContinueWithoutBackup,
          L"Backup failed.\r\n\r\n" + error + L"\r\n\r\nContinue the " + what + L" without a backup?")) {
    return false;
  }
  sink->OnLog(L"  Continuing without backup");
  // A later failure must not point to a backup that does not exist.
  backupPath.clear();
  ++warningCount;
  return true;
}

}  // namespace fw
