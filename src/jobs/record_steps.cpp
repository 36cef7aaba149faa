// The end of a successful job: the record of what the folder now holds, and
// the old backups that are no longer kept.

#include <set>

#include "common/file_write.h"
#include "common/paths.h"
#include "common/text.h"
#include "jobs/apply_journal.h"
#include "jobs/installed_record.h"
#include "jobs/update_job.h"

namespace fw {

std::wstring PackageKindOf(const std::wstring& label) {
  if (label == L"Machine config") return L"config";
  return ToLower(label);
}

void UpdateJob::RecordInstalled(const std::vector<PackageSlot>& slots) {
  std::vector<InstalledPackage> others;
  for (const PackageSlot& slot : slots) {
    if (slot.package == &request.application) continue;
    const BuildInfo& package = *slot.package;
    others.push_back({PackageKindOf(slot.label), package.fileName, package.md5, package.size});
  }
  const InstalledRecord record =
      MakeInstalledRecord(request.product, request.version, request.beta, request.application, others);
  std::wstring error;
  if (!WriteInstalledRecord(request.targetFolder, record, error)) {
    Warn(L"  Warning: " + EscapeControlCharacters(error));
    return;
  }
  writtenNames_.insert(kInstalledRecordName);
  sink->OnLog(L"  Installed build recorded: " + InstalledBuildText(record));
}

void UpdateJob::RemoveOldBackups() {
  std::vector<BackupInfo> backups = ListBackups(request.targetFolder);
  if (environment.backupsKept == kKeepAllBackups || backups.size() <= 1) return;
  // Which build each backup holds decides which of them can still undo something.
  ReadBackupBuilds(backups);
  InstalledRecord installed;
  std::wstring recordError;
  const std::wstring installedKey =
      ReadInstalledRecord(request.targetFolder, installed, recordError) ? InstalledBuildKey(installed) : L"";
  // Whatever an unfinished job (this one included) may still restore from stays.
  std::set<std::wstring> needed;
  if (!backupPath.empty()) needed.insert(NormalizePath(backupPath));
  if (request.kind == JobKind::Restore) needed.insert(NormalizePath(request.restoreFrom));
  for (const std::wstring& path : ListJournals(StateFolder())) {
    ApplyJournal journal;
    std::wstring ignored;
    if (ReadJournal(path, journal, ignored) && !journal.backupPath.empty())
      needed.insert(NormalizePath(journal.backupPath));
  }
  for (const BackupInfo& backup : BackupsBeyond(backups, environment.backupsKept, needed, installedKey)) {
    if (RemoveFile(backup.path)) {
      sink->OnLog(FormatText(L"  Old backup removed (%zu are kept, one of each build first): %s",
                             environment.backupsKept, EscapeControlCharacters(backup.name)));
    } else {
      Warn(L"  Warning: cannot remove the old backup " + EscapeControlCharacters(backup.path));
    }
  }
}

}  // namespace fw
