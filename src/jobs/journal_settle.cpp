#include "jobs/journal_settle.h"

#include <unordered_set>

#include "archive/zip_reader.h"
#include "common/file_system.h"
#include "common/file_write.h"
#include "common/folder_tree.h"
#include "common/paths.h"
#include "common/text.h"
#include "jobs/apply_journal.h"
#include "jobs/folder_lock.h"

namespace fw {
namespace {

std::wstring Shown(const std::wstring& value) { return EscapeControlCharacters(value); }

bool PackagesUnchanged(const ApplyJournal& journal) {
  if (journal.packages.empty()) return false;
  for (const JournalPackage& package : journal.packages) {
    std::uint64_t size = 0;
    std::int64_t modifiedTime = 0;
    if (!GetFileStamp(package.path, size, modifiedTime) || size != package.size ||
        modifiedTime != package.modifiedTime) {
      return false;
    }
  }
  return true;
}

// Back to the old tree: what the update created goes, what it replaced comes
// back from the backup with its exact modes.
bool RestoreFromBackup(const ApplyJournal& journal, std::wstring& error) {
  for (const std::wstring& name : journal.createdFiles) RemoveFileBelow(journal.folder, name);
  const std::unordered_set<std::wstring> replaced(journal.replacedFiles.begin(), journal.replacedFiles.end());
  bool restored = true;
  if (!replaced.empty()) {
    ExtractOptions options;
    options.modes = ModePolicy::Exact;
    options.onlyNames = &replaced;
    restored = ExtractZip(journal.backupPath, journal.folder, error, {}, nullptr, options);
  }
  for (auto it = journal.createdFolders.rbegin(); it != journal.createdFolders.rend(); ++it) {
    RemoveEmptyFolderBelow(journal.folder, *it);
  }
  return restored;
}

// Forward to the new tree: every package laid over the folder once more,
// then the updater copy that follows them.
bool FinishFromPackages(const ApplyJournal& journal, std::wstring& error) {
  for (const JournalPackage& package : journal.packages) {
    if (!ExtractZip(package.path, journal.folder, error)) return false;
  }
  std::uint32_t code = 0;
  if (!journal.updaterSource.empty() && FileExists(journal.updaterSource)) {
    CopyFileReplacing(journal.updaterSource, JoinPath(journal.folder, UpdaterExecutableName()), code);
  }
  return true;
}

bool BackupUsable(const ApplyJournal& journal) {
  if (journal.backupPath.empty()) return false;
  ZipReader reader;
  std::wstring ignored;
  return OpenZipReader(journal.backupPath, reader, ignored);
}

bool SettleUpdate(const ApplyJournal& journal, const SettleLogFn& log) {
  switch (journal.phase) {
    case JournalPhase::Preparing:
      log(L"  Nothing had been changed yet; the installation is as it was.");
      return true;
    case JournalPhase::Applied:
      log(L"  Every package had been written; the updated installation is kept.");
      return true;
    case JournalPhase::Applying:
      break;
  }
  std::wstring error;
  if (BackupUsable(journal)) {
    if (RestoreFromBackup(journal, error)) {
      log(L"  The update had not finished writing its files; the previous installation was restored from "
          L"the backup: " +
          Shown(journal.backupPath));
      return true;
    }
  } else if (PackagesUnchanged(journal)) {
    if (FinishFromPackages(journal, error)) {
      log(L"  The update had not finished writing its files and there is no backup; it was completed from "
          L"its verified packages.");
      return true;
    }
  } else {
    error = L"neither its backup nor its packages are there any more";
  }
  log(L"  Error: the interrupted update could not be settled - " + Shown(error));
  if (!journal.backupPath.empty()) {
    log(L"You can restore the previous state from the backup: " + Shown(journal.backupPath));
  }
  return false;
}

// A restore the user asked for is finished, never undone: its backup holds
// exactly what the folder is to become.
bool SettleRestore(const ApplyJournal& journal, const SettleLogFn& log) {
  if (journal.phase != JournalPhase::Applying) {
    log(journal.phase == JournalPhase::Applied ? L"  The restore had finished."
                                               : L"  Nothing had been changed yet.");
    return true;
  }
  ExtractOptions options;
  options.modes = ModePolicy::Exact;
  std::wstring error;
  if (!BackupUsable(journal) ||
      !ExtractZip(journal.backupPath, journal.folder, error, {}, nullptr, options)) {
    log(L"  Error: the interrupted restore could not be finished - " +
        Shown(error.empty() ? L"its backup is not there any more" : error));
    return false;
  }
  for (const std::wstring& name : journal.createdFiles) RemoveFileBelow(journal.folder, name);
  for (auto it = journal.createdFolders.rbegin(); it != journal.createdFolders.rend(); ++it) {
    RemoveEmptyFolderBelow(journal.folder, *it);
  }
  log(L"  The restore had not finished; it was completed from the backup: " + Shown(journal.backupPath));
  return true;
}

bool SettleInstall(const ApplyJournal& journal, const SettleLogFn& log) {
  if (journal.phase == JournalPhase::Preparing) {
    log(L"  Nothing had been installed yet.");
    return true;
  }
  if (journal.phase == JournalPhase::Applied) {
    log(L"  Every package had been written; the installation is kept.");
    return true;
  }
  if (!journal.folderExisted) {
    DeleteFolderTree(journal.folder);
    log(L"  The install had not finished; the new folder was removed.");
    return !PathExists(journal.folder);
  }
  const bool emptied = EmptyFolder(journal.folder);
  log(L"  The install had not finished; the installed files were removed.");
  return emptied;
}

}  // namespace

bool SettleJournal(const std::wstring& journalPath, const SettleLogFn& log) {
  ApplyJournal journal;
  std::wstring error;
  if (!ReadJournal(journalPath, journal, error)) {
    // A journal cut short was being written when the run died: the change it
    // was about to describe had not begun.
    RemoveJournal(journalPath);
    return true;
  }
  const bool update = journal.kind == JournalKind::Update;
  const bool restore = journal.kind == JournalKind::Restore;
  log((update    ? L"Interrupted update found: "
       : restore ? L"Interrupted restore found: "
                 : L"Interrupted install found: ") +
      Shown(journal.folder));
  int leftovers = RemoveTemporaryLeftovers(journal.folder, LeftoverScope::WholeTree);
  if (!journal.backupFolder.empty()) {
    leftovers += RemoveTemporaryLeftovers(journal.backupFolder, LeftoverScope::FolderOnly);
  }
  const bool settled = update    ? SettleUpdate(journal, log)
                       : restore ? SettleRestore(journal, log)
                                 : SettleInstall(journal, log);
  if (leftovers > 0) log(FormatText(L"  Removed %d leftover temporary file(s).", leftovers));
  SyncFileSystemOf(journal.folder);
  RemoveJournal(journalPath);
  return settled;
}

int SettleInterruptedJobs(const std::wstring& stateFolder, const SettleLogFn& log) {
  int settled = 0;
  // A journal being written when its run died is a temporary of the pattern.
  RemoveTemporaryLeftovers(JoinPath(stateFolder, L"journals"), LeftoverScope::FolderOnly);
  for (const std::wstring& journalPath : ListJournals(stateFolder)) {
    FolderLock lock;
    LockHolder holder;
    std::wstring error;
    // A journal whose folder is locked belongs to a run that is still going.
    if (lock.Acquire(LockPathForKey(stateFolder, KeyOfJournalPath(journalPath)), holder, error) !=
        FolderLock::Result::Acquired) {
      continue;
    }
    SettleJournal(journalPath, log);
    ++settled;
  }
  // A run killed before its journal was written leaves only its lock file.
  const std::wstring locks = JoinPath(stateFolder, L"locks");
  for (const std::wstring& name : ListFolderNames(locks)) {
    FolderLock stale;
    LockHolder holder;
    std::wstring error;
    if (name.ends_with(L".lock")) stale.Acquire(JoinPath(locks, name), holder, error);
  }  // released (and removed) when it goes out of scope
  RemoveEmptyStateFolders(stateFolder);
  return settled;
}

}  // namespace fw
