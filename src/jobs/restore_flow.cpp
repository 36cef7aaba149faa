// Restoring a backup: the folder ends holding exactly what the backup holds,
// modes included, with the same care as an update (the program closed, one
// job per folder, a journal that a crash cannot leave half-done).

#include <filesystem>
#include <set>

#include "archive/zip_reader.h"
#include "common/file_system.h"
#include "common/file_write.h"
#include "common/folder_tree.h"
#include "common/paths.h"
#include "common/temp_name.h"
#include "common/text.h"
#include "jobs/installed_record.h"
#include "jobs/journal_settle.h"
#include "jobs/own_updater.h"
#include "jobs/planned_tree.h"
#include "jobs/update_job.h"

namespace fw {
namespace {

// Every regular file below the folder, relative, links not followed and
// Fetchwell's temporaries left out; the folders too.
void ListTree(const std::wstring& root, const std::wstring& relative, std::set<std::wstring>& files,
              std::set<std::wstring>& folders) {
  const std::wstring folder = relative.empty() ? root : root + L"/" + relative;
  for (const std::wstring& name : ListFolderNames(folder)) {
    const std::wstring path = relative.empty() ? name : relative + L"/" + name;
    switch (QueryEntryBelow(root, path)) {
      case EntryKind::File:
        if (!IsTemporaryName(name)) files.insert(path);
        break;
      case EntryKind::Folder:
        folders.insert(path);
        ListTree(root, path, files, folders);
        break;
      case EntryKind::Missing:
      case EntryKind::Other:
        break;  // links and special files are not the backup's to remove
    }
  }
}

// Every file of the folder is replaced or removed: one that a program holds
// would stop the restore half-way, so it is found before anything is
// written. The updater running from the folder is no such file: it is
// moved aside instead. False, with the reasons logged, when one is held.
bool CheckNothingHeld(const std::wstring& folder, IJobSink& sink) {
  std::set<std::wstring> files;
  std::set<std::wstring> folders;
  ListTree(folder, L"", files, folders);
  const std::wstring updater = UpdaterExecutableName();
  std::vector<std::wstring> held;
  for (const std::wstring& file : files) {
    if (file == updater || file == updater + L".old") continue;
    if (IsFileHeldByProgram(JoinPath(folder, WithNativeSeparators(file)))) held.push_back(file);
  }
  if (held.empty()) return true;
  sink.OnLog(L"  Error: the restore would replace or remove files that are in use:");
  for (const std::wstring& file : held) {
    const std::wstring holder = DescribeFileHolder(folder, file);
    sink.OnLog(L"    " + EscapeControlCharacters(WithNativeSeparators(file)) +
               (holder.empty() ? std::wstring() : L" - held by " + holder));
  }
  sink.OnLog(L"  Close the programs that use them and restore again. Nothing was changed.");
  return false;
}

}  // namespace

bool UpdateJob::PrepareRestore(const std::vector<PlannedEntry>& entries) {
  PlannedTree plan;
  plan.Add(entries);
  std::set<std::wstring> files;
  std::set<std::wstring> folders;
  ListTree(request.targetFolder, L"", files, folders);
  std::wstring error;
  switch (ReleaseHeldUpdater(request.targetFolder, error)) {
    case UpdaterRelease::NotNeeded:
      break;
    case UpdaterRelease::SetAside:
      sink->OnLog(UpdaterSetAsideLine(request.targetFolder));
      break;
    case UpdaterRelease::Failed:
      sink->OnLog(L"  Error: " + error + L". Nothing was changed.");
      return false;
  }
  // The running updater's own file is not the restore's to remove.
  const std::wstring setAside = UpdaterExecutableName() + L".old";
  if (files.contains(setAside) && IsFileHeldByProgram(JoinPath(request.targetFolder, setAside)) &&
      !plan.files.contains(setAside)) {
    files.erase(setAside);
  }
  journal_.replacedFiles.clear();
  journal_.createdFiles.clear();
  journal_.createdFolders.clear();
  for (const std::wstring& file : files) {
    if (!plan.files.contains(file)) journal_.createdFiles.push_back(file);
  }
  for (const std::wstring& folder : folders) {  // ordered: parents before children
    if (!plan.folders.contains(folder)) journal_.createdFolders.push_back(folder);
  }
  restoreAddedFolders_.clear();
  for (const std::wstring& folder : plan.folders) {
    if (!folders.contains(folder)) restoreAddedFolders_.push_back(folder);
  }
  restoreAddedFiles_.clear();
  // Whatever stands at a name the backup holds is put back from it.
  return StartApplying(plan, request.restoreFrom, [this](const std::wstring& name, EntryKind kind) {
    journal_.replacedFiles.push_back(name);
    if (kind == EntryKind::Missing) restoreAddedFiles_.push_back(name);
  });
}

bool UpdateJob::RunRestore() {
  std::vector<PlannedEntry> entries;
  std::wstring error;
  // A backup that cannot be restored whole is refused before the program is closed.
  if (!CheckZipPackage(request.restoreFrom, request.targetFolder, entries, error)) {
    sink->OnLog(L"Error: " + EscapeControlCharacters(error));
    return false;
  }
  PlannedTree plan;
  plan.Add(entries);
  const std::wstring clash = plan.Clash(request.targetFolder);
  if (!clash.empty()) {
    sink->OnLog(L"Error: " + EscapeControlCharacters(clash));
    return false;
  }
  // Every entry is read through (its CRC and size checked) before anything
  // is written: a damaged backup restored half-way would leave a mix that
  // nothing could finish.
  if (!CheckZipContents(request.restoreFrom, error)) {
    sink->OnLog(L"Error: the backup is damaged and cannot be restored - " + EscapeControlCharacters(error));
    return false;
  }
  stepCount = 3;
  if (!CloseRunningProgram()) return false;
  if (!CheckNothingHeld(request.targetFolder, *sink)) return false;
  // What the restore replaces is backed up first, so that a restore can be undone.
  if (FolderExists(request.targetFolder)) {
    if (!BackupInstallation()) return false;
  } else {
    BeginStep(L"Backup");
    sink->OnLog(L"  Nothing to back up: the folder is not there");
  }
  if (cancelRequested.load()) return false;

  BeginStep(L"Restore");
  if (!PrepareRestore(entries)) return false;
  const std::wstring text = stepName + L" - Backup";
  // Like an update's extraction, a restore is not stopped half-way by a cancel.
  const ZipEntryProgressFn progress = [&](std::int32_t done, std::int32_t count) {
    sink->OnProgress(stepIndex, stepCount, text, static_cast<std::uint64_t>(done),
                     static_cast<std::uint64_t>(count));
    return true;
  };
  const auto removeCreated = [this] {
    for (const std::wstring& file : journal_.createdFiles) RemoveFileBelow(request.targetFolder, file);
    for (auto it = journal_.createdFolders.rbegin(); it != journal_.createdFolders.rend(); ++it) {
      RemoveEmptyFolderBelow(request.targetFolder, *it);
    }
  };
  if (!ExtractBackupRecordLast(request.restoreFrom, request.targetFolder, progress, removeCreated, error)) {
    sink->OnLog(L"  Error: " + EscapeControlCharacters(error));
    RollBackAfterFailure();
    return false;
  }
  MarkApplied();
  sink->OnLog(FormatText(L"  Restored %zu file(s); removed %zu file(s) that the backup does not hold",
                         journal_.replacedFiles.size(), journal_.createdFiles.size()));
  RemoveOldBackups();
  return true;
}

// A restore that failed half-way is finished by the next start from its
// backup, as long as that backup still reads whole. When it does not (it
// changed or broke after the check), the folder goes back to what it was,
// from the backup this job made of it, so that no start is left a promise
// it cannot keep.
void UpdateJob::SettleFailedRestore() {
  std::wstring error;
  if (CheckZipContents(request.restoreFrom, error)) {
    keepJournal_ = true;
    sink->OnLog(
        L"The restore could not be finished; the next start of Fetchwell finishes it from the "
        L"backup.");
    return;
  }
  sink->OnLog(L"  Error: the backup can no longer be read whole - " + EscapeControlCharacters(error));
  if (backupPath.empty()) {
    sink->OnLog(L"  Error: the folder is partly restored and there is no backup of what it held before.");
    return;
  }
  const std::set<std::wstring> added(restoreAddedFiles_.begin(), restoreAddedFiles_.end());
  ApplyJournal undo = journal_;
  undo.kind = JournalKind::Update;
  undo.backupPath = backupPath;
  undo.replacedFiles.clear();
  for (const std::wstring& name : journal_.replacedFiles) {
    if (!added.contains(name)) undo.replacedFiles.push_back(name);
  }
  undo.createdFiles = restoreAddedFiles_;
  undo.createdFolders = restoreAddedFolders_;
  RollbackCount count;
  if (RollBack(undo, count, error)) {
    SyncFileSystemOf(request.targetFolder);
    sink->OnLog(L"  Rolled back: the folder is as it was before the restore.");
    return;
  }
  sink->OnLog(L"  Error: the folder could not be brought back - " + EscapeControlCharacters(error));
  sink->OnLog(L"You can restore the previous state from the backup: " + EscapeControlCharacters(backupPath));
}

}  // namespace fw
