#include "jobs/journal_settle.h"

#include <unordered_set>

#include "archive/zip_reader.h"
#include "common/file_system.h"
#include "common/file_write.h"
#include "common/folder_tree.h"
#include "common/paths.h"
#include "common/temp_name.h"
#include "common/text.h"
#include "common/work_root.h"
#include "jobs/download_cache.h"
#include "jobs/folder_lock.h"
#include "jobs/installed_record.h"
#include "jobs/own_updater.h"

namespace fw {
namespace {

std::wstring Shown(const std::wstring& value) { return EscapeControlCharacters(value); }

// A regular file at the path, the last component not a link: what may be
// opened without following a link planted there or blocking on a FIFO.
bool IsPlainFile(const std::wstring& path) {
  return QueryEntryBelow(GetParentFolder(path), GetFileNamePart(path)) == EntryKind::File;
}

// Whether path names something below folder, spelled without "." or "..".
bool IsBelow(const std::wstring& path, const std::wstring& folder) {
  const std::wstring base = NormalizePath(folder);
  const std::wstring full = NormalizePath(path);
  if (base.empty() || full.size() <= base.size() + 1 || !full.starts_with(base) ||
      full[base.size()] != kPathSeparator) {
    return false;
  }
  std::wstring relative = full.substr(base.size() + 1);
  for (wchar_t& c : relative) {
    if (c == kPathSeparator) c = L'/';
  }
  return IsJournalNameBelowFolder(relative);
}

bool IsBelowAny(const std::wstring& path, const std::vector<std::wstring>& folders) {
  for (const std::wstring& folder : folders) {
    if (IsBelow(path, folder)) return true;
  }
  return false;
}

// Why a journal must not be obeyed; empty when it could only have been
// written by Fetchwell for its folder.
std::wstring Distrust(const ApplyJournal& journal, const std::wstring& journalPath,
                      const SettleTrust& trust) {
  if (!IsAbsolutePath(journal.folder)) return L"its folder is not an absolute path";
  if (FolderKey(journal.folder) != KeyOfJournalPath(journalPath)) {
    return L"its folder is not the folder it was written for (moved, or replaced by a link)";
  }
  for (const auto* names :
       {&journal.replacedFiles, &journal.createdFiles, &journal.createdFolders, &journal.stagedFiles}) {
    for (const std::wstring& name : *names) {
      if (!IsJournalNameBelowFolder(name)) return L"it names a path outside its folder: " + name;
    }
  }
  // A staged file is removed whatever else happens: only a temporary name may be one.
  for (const std::wstring& name : journal.stagedFiles) {
    if (!IsTemporaryName(std::wstring_view(name).substr(name.rfind(L'/') + 1)))
      return L"it names a staged file that is not temporary: " + name;
  }
  const std::wstring backupFolder = NormalizePath(journal.folder) + L"-Backup";
  if (!journal.backupFolder.empty() && journal.backupFolder != backupFolder) {
    return L"its backup folder is not the one beside its folder: " + journal.backupFolder;
  }
  if (!journal.backupPath.empty()) {
    const bool beside = GetParentFolder(journal.backupPath) == backupFolder;
    // A restore may use a backup the user picked elsewhere; an update's is always its own.
    if (journal.kind == JournalKind::Restore ? !IsAbsolutePath(journal.backupPath) : !beside) {
      return L"its backup is not in the backup folder beside its folder: " + journal.backupPath;
    }
  }
  for (const JournalPackage& package : journal.packages) {
    if (!IsBelowAny(package.path, trust.packageFolders)) {
      return L"it names a package outside Fetchwell's download folders: " + package.path;
    }
  }
  if (!journal.updaterSource.empty() &&
      NormalizePath(journal.updaterSource) != NormalizePath(trust.updaterPath) &&
      !IsBelowAny(journal.updaterSource, trust.packageFolders)) {
    return L"it names an updater that is not Fetchwell's own: " + journal.updaterSource;
  }
  return {};
}

bool PackagesUnchanged(const ApplyJournal& journal) {
  if (journal.packages.empty()) return false;
  for (const JournalPackage& package : journal.packages) {
    std::uint64_t size = 0;
    std::int64_t modifiedTime = 0;
    if (!IsPlainFile(package.path) || !GetFileStamp(package.path, size, modifiedTime) ||
        size != package.size || modifiedTime != package.modifiedTime) {
      return false;
    }
  }
  return true;
}

bool BackupUsable(const ApplyJournal& journal) {
  if (journal.backupPath.empty() || !IsPlainFile(journal.backupPath)) return false;
  ZipReader reader;
  std::wstring ignored;
  return OpenZipReader(journal.backupPath, reader, ignored);
}

// Frees the folder's updater when this or another updater runs from it, so
// that the settle can write it; logs what it did.
bool ReleaseUpdaterForSettle(const ApplyJournal& journal, const SettleLogFn& log, std::wstring& error) {
  switch (ReleaseHeldUpdater(journal.folder, error)) {
    case UpdaterRelease::NotNeeded:
      return true;
    case UpdaterRelease::SetAside:
      if (log) log(UpdaterSetAsideLine(journal.folder));
      return true;
    case UpdaterRelease::Failed:
      return false;
  }
  return false;
}

// What the user can do about a settle that failed: a file some program
// holds is named with that program, and closing it is the way out.
void LogSettleAdvice(const ApplyJournal& journal, const std::wstring& error, const SettleLogFn& log) {
  constexpr std::wstring_view kInUse = L"File is in use: ";
  if (!error.starts_with(kInUse)) return;
  std::wstring path = error.substr(kInUse.size());
  path = path.substr(0, path.find(L" - "));
  const std::wstring base = NormalizePath(journal.folder);
  std::wstring name =
      path.starts_with(base) && path.size() > base.size() + 1 ? path.substr(base.size() + 1) : path;
  for (wchar_t& c : name) {
    if (c == kPathSeparator) c = L'/';
  }
  const std::wstring holder = DescribeFileHolder(journal.folder, name);
  log(L"  " + Shown(WithNativeSeparators(name)) + L" is held by " +
      (holder.empty() ? std::wstring(L"another program") : Shown(holder)) +
      L". Close it, then start Fetchwell again to finish.");
}

// Removes the files and (empty) folders the job created, deepest folders first.
void RemoveCreated(const ApplyJournal& journal, RollbackCount& count) {
  for (const std::wstring& name : journal.createdFiles) {
    const EntryKind kind = QueryEntryBelow(journal.folder, name);
    if (kind != EntryKind::Missing && kind != EntryKind::Folder && RemoveFileBelow(journal.folder, name)) {
      ++count.removed;
    }
  }
  for (auto it = journal.createdFolders.rbegin(); it != journal.createdFolders.rend(); ++it) {
    RemoveEmptyFolderBelow(journal.folder, *it);
  }
}

// Back to the old tree: what the update created goes, what it replaced comes
// back from the backup with its exact modes.
bool RestoreFromBackup(const ApplyJournal& journal, RollbackCount& count, std::wstring& error) {
  RemoveCreated(journal, count);
  if (journal.replacedFiles.empty()) return true;
  const std::unordered_set<std::wstring> replaced(journal.replacedFiles.begin(), journal.replacedFiles.end());
  if (replaced.contains(UpdaterExecutableName()) && !ReleaseUpdaterForSettle(journal, {}, error))
    return false;
  ExtractOptions options;
  options.modes = ModePolicy::Exact;
  options.onlyNames = &replaced;
  if (!ExtractZip(journal.backupPath, journal.folder, error, {}, nullptr, options)) return false;
  count.restored = replaced.size();
  return true;
}

// An install goes back by removing what it wrote; a folder it made goes too.
bool RemoveInstalled(const ApplyJournal& journal, RollbackCount& count, std::wstring& error) {
  RemoveCreated(journal, count);
  if (!journal.folderExisted) {
    RemoveEmptyFolder(journal.folder);
    if (!PathExists(journal.folder)) return true;
  } else if (IsFolderEmpty(journal.folder)) {
    return true;
  }
  error = L"files the install did not list are left in " + journal.folder;
  return false;
}

// Forward to the new tree: every package laid over the folder once more,
// then the updater copy that follows them.
bool FinishFromPackages(const ApplyJournal& journal, std::wstring& error) {
  for (const JournalPackage& package : journal.packages) {
    if (!ExtractZip(package.path, journal.folder, error)) return false;
  }
  std::uint64_t size = 0;
  std::int64_t modifiedTime = 0;
  std::uint32_t code = 0;
  // Only the very file the job meant to copy.
  if (!journal.updaterSource.empty() && IsPlainFile(journal.updaterSource) &&
      GetFileStamp(journal.updaterSource, size, modifiedTime) && size == journal.updaterSize &&
      modifiedTime == journal.updaterModifiedTime) {
    CopyFileReplacing(journal.updaterSource, JoinPath(journal.folder, UpdaterExecutableName()), code);
  }
  return true;
}

// Settled, or Failed with the journal kept when another try may succeed.
SettleResult SettleUpdate(const ApplyJournal& journal, const SettleLogFn& log) {
  switch (journal.phase) {
    case JournalPhase::Preparing:
      log(L"  Nothing had been changed yet; the installation is as it was.");
      return SettleResult::Settled;
    case JournalPhase::Applied:
      log(L"  Every package had been written; the updated installation is kept.");
      return SettleResult::Settled;
    case JournalPhase::Applying:
      break;
  }
  std::wstring error;
  bool retry = true;
  if (BackupUsable(journal)) {
    RollbackCount count;
    if (RestoreFromBackup(journal, count, error)) {
      log(L"  The update had not finished writing its files; the previous installation was restored from "
          L"the backup: " +
          Shown(journal.backupPath));
      return SettleResult::Settled;
    }
  } else if (PackagesUnchanged(journal)) {
    if (FinishFromPackages(journal, error)) {
      log(L"  The update had not finished writing its files and there is no backup; it was completed from "
          L"its verified packages.");
      return SettleResult::Settled;
    }
  } else {
    error = L"neither its backup nor its packages are there any more";
    retry = false;  // nothing a later start could use
  }
  log(L"  Error: the interrupted update could not be settled - " + Shown(error));
  LogSettleAdvice(journal, error, log);
  if (!journal.backupPath.empty()) {
    log(L"You can restore the previous state from the backup: " + Shown(journal.backupPath));
  }
  return retry ? SettleResult::Failed : SettleResult::Settled;
}

// A restore the user asked for is finished, never undone: its backup holds
// exactly what the folder is to become.
SettleResult SettleRestore(const ApplyJournal& journal, const SettleLogFn& log) {
  if (journal.phase != JournalPhase::Applying) {
    log(journal.phase == JournalPhase::Applied ? L"  The restore had finished."
                                               : L"  Nothing had been changed yet.");
    return SettleResult::Settled;
  }
  std::wstring error;
  if (!BackupUsable(journal)) {
    log(L"  Error: the interrupted restore could not be finished - its backup is not there any more");
    return SettleResult::Settled;  // nothing a later start could use
  }
  // A backup that no longer reads whole can never finish it: saying that a
  // later start would try again would be a promise nobody keeps.
  if (!CheckZipContents(journal.backupPath, error)) {
    log(L"  Error: the interrupted restore cannot be finished - its backup is damaged: " + Shown(error));
    return SettleResult::Settled;
  }
  RollbackCount ignored;
  // The settle may run from the folder's own updater, which the backup replaces.
  if (!ReleaseUpdaterForSettle(journal, log, error) ||
      !ExtractBackupRecordLast(
          journal.backupPath, journal.folder, {}, [&] { RemoveCreated(journal, ignored); }, error)) {
    log(L"  Error: the interrupted restore could not be finished - " + Shown(error));
    LogSettleAdvice(journal, error, log);
    return SettleResult::Failed;
  }
  log(L"  The restore had not finished; it was completed from the backup: " + Shown(journal.backupPath));
  return SettleResult::Settled;
}

SettleResult SettleInstall(const ApplyJournal& journal, const SettleLogFn& log) {
  if (journal.phase == JournalPhase::Preparing) {
    log(L"  Nothing had been installed yet.");
    return SettleResult::Settled;
  }
  if (journal.phase == JournalPhase::Applied) {
    log(L"  Every package had been written; the installation is kept.");
    return SettleResult::Settled;
  }
  RollbackCount count;
  std::wstring error;
  if (!RemoveInstalled(journal, count, error)) {
    log(L"  Error: the interrupted install could not be removed - " + Shown(error));
    return SettleResult::Failed;
  }
  log(journal.folderExisted ? L"  The install had not finished; the installed files were removed."
                            : L"  The install had not finished; the new folder was removed.");
  return SettleResult::Settled;
}

}  // namespace

bool ExtractBackupRecordLast(const std::wstring& backupPath, const std::wstring& folder,
                             const ZipEntryProgressFn& progress, const std::function<void()>& beforeRecord,
                             std::wstring& error) {
  std::vector<PlannedEntry> entries;
  if (!CheckZipPackage(backupPath, folder, entries, error)) return false;
  const std::wstring record = kInstalledRecordName;
  std::unordered_set<std::wstring> others;
  bool holdsRecord = false;
  for (const PlannedEntry& entry : entries) {
    if (entry.name == record) {
      holdsRecord = true;
    } else {
      others.insert(entry.name);
    }
  }
  ExtractOptions options;
  options.modes = ModePolicy::Exact;
  options.onlyNames = &others;
  if (QueryEntryBelow(folder, record) == EntryKind::File) RemoveFileBelow(folder, record);
  if (!ExtractZip(backupPath, folder, error, progress, nullptr, options)) return false;
  if (beforeRecord) beforeRecord();
  if (!holdsRecord) return true;
  const std::unordered_set<std::wstring> only{record};
  options.onlyNames = &only;
  return ExtractZip(backupPath, folder, error, {}, nullptr, options);
}

int RemoveStagedFiles(const ApplyJournal& journal) {
  int removed = 0;
  for (const std::wstring& name : journal.stagedFiles) {
    if (QueryEntryBelow(journal.folder, name) == EntryKind::File && RemoveFileBelow(journal.folder, name))
      ++removed;
  }
  return removed;
}

SettleTrust DefaultSettleTrust(const std::wstring& stateFolder, const std::wstring& updaterPath) {
  SettleTrust trust;
  trust.packageFolders = {DownloadCacheFolder(stateFolder), GetWorkRoot()};
  trust.updaterPath = updaterPath.empty() ? GetModulePath() : updaterPath;
  return trust;
}

bool RollBack(const ApplyJournal& journal, RollbackCount& count, std::wstring& error) {
  switch (journal.kind) {
    case JournalKind::Update:
      if (journal.backupPath.empty()) {
        error = L"the update has no backup to go back to";
        return false;
      }
      if (!BackupUsable(journal)) {
        error = L"its backup cannot be read: " + journal.backupPath;
        return false;
      }
      return RestoreFromBackup(journal, count, error);
    case JournalKind::Install:
      return RemoveInstalled(journal, count, error);
    case JournalKind::Restore:
      break;
  }
  error = L"a restore is finished from its backup, not undone";
  return false;
}

SettleResult SettleJournal(const std::wstring& journalPath, const SettleTrust& trust,
                           const SettleLogFn& log) {
  ApplyJournal journal;
  std::wstring error;
  // Journals are written whole (temporary name, then rename): one that cannot
  // be read, or that names what Fetchwell would never have written, is obeyed
  // in nothing.
  std::wstring distrust;
  if (!ReadJournal(journalPath, journal, error)) {
    distrust = error == L"No journal" ? L"it cannot be read as a file" : error;
  } else {
    distrust = Distrust(journal, journalPath, trust);
  }
  if (!distrust.empty()) {
    const std::wstring aside = SetJournalAside(journalPath);
    log(L"Warning: a record of an interrupted job was set aside and not used: " + Shown(aside) + L" - " +
        Shown(distrust));
    return SettleResult::SetAside;
  }
  const bool update = journal.kind == JournalKind::Update;
  const bool restore = journal.kind == JournalKind::Restore;
  log((update    ? L"Interrupted update found: "
       : restore ? L"Interrupted restore found: "
                 : L"Interrupted install found: ") +
      Shown(journal.folder));
  int leftovers = RemoveTemporaryLeftovers(journal.folder, LeftoverScope::WholeTree);
  leftovers += RemoveStagedFiles(journal);
  if (!journal.backupFolder.empty()) {
    leftovers += RemoveTemporaryLeftovers(journal.backupFolder, LeftoverScope::FolderOnly);
  }
  const SettleResult result = update    ? SettleUpdate(journal, log)
                              : restore ? SettleRestore(journal, log)
                                        : SettleInstall(journal, log);
  if (leftovers > 0) log(FormatText(L"  Removed %d leftover temporary file(s).", leftovers));
  SyncFileSystemOf(journal.folder);
  if (result == SettleResult::Failed) {
    log(L"  Its record is kept: the next start of Fetchwell tries again.");
  } else {
    RemoveJournal(journalPath);
  }
  return result;
}

int SettleInterruptedJobs(const std::wstring& stateFolder, const SettleLogFn& log) {
  return SettleInterruptedJobs(stateFolder, log, DefaultSettleTrust(stateFolder));
}

int SettleInterruptedJobs(const std::wstring& stateFolder, const SettleLogFn& log, const SettleTrust& trust) {
  int settled = 0;
  // A journal being written when its run died is a temporary of the pattern.
  // Neither folder is entered when it is a link: its target is not Fetchwell's.
  RemoveOwnTemporaryLeftovers(JoinPath(stateFolder, L"journals"));
  for (const std::wstring& journalPath : ListJournals(stateFolder)) {
    FolderLock lock;
    LockHolder holder;
    std::wstring error;
    // A journal whose folder is locked belongs to a run that is still going.
    if (lock.Acquire(LockPathForKey(stateFolder, KeyOfJournalPath(journalPath)), holder, error) !=
        FolderLock::Result::Acquired) {
      continue;
    }
    SettleJournal(journalPath, trust, log);
    ++settled;
  }
  // A run killed before its journal was written leaves only its lock file.
  const std::wstring locks = JoinPath(stateFolder, L"locks");
  for (const std::wstring& name : ListOwnFolderNames(locks)) {
    FolderLock stale;
    LockHolder holder;
    std::wstring error;
    if (name.ends_with(L".lock")) stale.Acquire(JoinPath(locks, name), holder, error);
  }  // released (and removed) when it goes out of scope
  RemoveEmptyStateFolders(stateFolder);
  return settled;
}

}  // namespace fw
