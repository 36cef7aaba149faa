// What keeps a job's changes to its folder whole: one job per folder, the
// leftovers of interrupted runs removed, every package checked and the space
// it needs there before the first write, and the apply journal that lets the
// next start settle a run that died half-way.

#include <algorithm>
#include <map>
#include <set>

#include "common/file_system.h"
#include "common/folder_tree.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/work_root.h"
#include "jobs/installed_record.h"
#include "jobs/journal_settle.h"
#include "jobs/planned_tree.h"
#include "jobs/update_job.h"

namespace fw {
namespace {

JournalKind JournalKindOf(JobKind kind) {
  switch (kind) {
    case JobKind::Install:
      return JournalKind::Install;
    case JobKind::Update:
      return JournalKind::Update;
    case JobKind::Restore:
      return JournalKind::Restore;
  }
  return JournalKind::Update;
}

}  // namespace

JobEnvironment ResolvedEnvironment(const JobEnvironment& environment) {
  JobEnvironment resolved = environment;
  if (resolved.stateFolder.empty()) resolved.stateFolder = GetStateRoot();
  if (resolved.downloadCache.empty()) resolved.downloadCache = DownloadCacheFolder(resolved.stateFolder);
  return resolved;
}

std::wstring UpdateJob::StateFolder() const {
  return environment.stateFolder.empty() ? GetStateRoot() : environment.stateFolder;
}

std::wstring UpdateJob::DownloadCache() const {
  return environment.downloadCache.empty() ? DownloadCacheFolder(StateFolder()) : environment.downloadCache;
}

std::wstring UpdateJob::CurrentBaseUrl() const {
  const int current = client->CurrentServer();
  const auto& urls = client->BaseUrls();
  return current >= 0 && static_cast<std::size_t>(current) < urls.size()
             ? urls[static_cast<std::size_t>(current)]
             : L"";
}

std::wstring UpdateJob::CurrentPackageUrl(const BuildInfo& package) const {
  return CurrentBaseUrl() + L"ApplicationUpdate/" + package.path;
}

std::wstring UpdateJob::PackageLocalPath(const BuildInfo& package) const {
  const std::wstring cached = CachedPackagePath(DownloadCache(), CurrentBaseUrl(), package.path);
  return cached.empty() ? JoinPath(packagesFolder, package.fileName) : cached;
}

std::wstring UpdateJob::BackupFolder() const { return NormalizePath(request.targetFolder) + L"-Backup"; }

bool UpdateJob::BeginFolderWork() {
  const std::wstring& target = request.targetFolder;
  const std::wstring key = FolderKey(target);
  LockHolder holder;
  std::wstring error;
  switch (folderLock_.Acquire(LockPathForKey(StateFolder(), key), holder, error)) {
    case FolderLock::Result::Acquired:
      break;
    case FolderLock::Result::Busy:
      sink->OnLog(L"Error: " + DescribeLockHolder(holder, target) + L".");
      return false;
    case FolderLock::Result::Failed:
      sink->OnLog(L"Error: " + EscapeControlCharacters(error));
      return false;
  }
  journalPath_ = JournalPathForKey(StateFolder(), key);
  // Checked before an earlier journal is looked for, so that nothing where a
  // linked journals folder points is read, set aside or removed.
  if (!CheckJournalFolder(journalPath_, error)) {
    sink->OnLog(L"Error: " + EscapeControlCharacters(error));
    journalPath_.clear();
    return false;
  }
  // A run on this folder died (or failed and could not be undone) after this
  // program started: settle it first.
  if (PathExists(journalPath_) && SettleJournal(journalPath_, Trust(), [this](const std::wstring& line) {
                                    sink->OnLog(line);
                                  }) == SettleResult::Failed) {
    // Its record is what takes the folder back to its backup; a new job would
    // replace it. A restore may go on (it ends with exactly its backup), and
    // so may a job over an update that had no backup to go back to.
    ApplyJournal kept;
    std::wstring ignored;
    if (request.kind != JobKind::Restore && ReadJournal(journalPath_, kept, ignored) &&
        !kept.backupPath.empty()) {
      journalPath_.clear();
      sink->OnLog(L"Error: the folder is still as an earlier job left it (see above); restore its backup " +
                  EscapeControlCharacters(kept.backupPath) + L", or try again when the cause is mended.");
      return false;
    }
  }

  int leftovers = RemoveTemporaryLeftovers(target, LeftoverScope::WholeTree);
  if (request.kind != JobKind::Install)
    leftovers += RemoveTemporaryLeftovers(BackupFolder(), LeftoverScope::FolderOnly);
  if (leftovers > 0)
    sink->OnLog(FormatText(L"Removed %d leftover temporary file(s) of an earlier run.", leftovers));

  journal_ = ApplyJournal{};
  journal_.kind = JournalKindOf(request.kind);
  journal_.phase = JournalPhase::Preparing;
  journal_.folder = target;
  journal_.folderExisted = PathExists(target);
  if (request.kind != JobKind::Install) journal_.backupFolder = BackupFolder();
  if (!WriteJournal(journalPath_, journal_, error)) {
    sink->OnLog(L"Error: " + EscapeControlCharacters(error));
    journalPath_.clear();
    return false;
  }
  return true;
}

SettleTrust UpdateJob::Trust() const {
  SettleTrust trust = DefaultSettleTrust(StateFolder(), environment.updaterPath);
  trust.packageFolders.push_back(DownloadCache());
  return trust;
}

void UpdateJob::EndFolderWork() {
  // Staged entries that were not put in place (a failure, a cancel) go
  // before the journal that names them.
  if (!journal_.stagedFiles.empty()) RemoveStagedFiles(journal_);
  if (!journalPath_.empty() && !keepJournal_) RemoveJournal(journalPath_);
  journalPath_.clear();
  folderLock_.Release();
  packageLocks_.clear();
  // A run that downloaded nothing (refused, a restore) leaves the cache to others.
  if (!usedPackages_.empty())
    PruneDownloadCache(DownloadCache(), environment.cacheLimits, usedPackages_, StateFolder());
  // After the prune, whose package locks may have made the locks folder again.
  RemoveEmptyStateFolders(StateFolder());
}

bool UpdateJob::CheckPackage(PackageSlot& slot) {
  std::wstring error;
  if (CheckZipPackage(slot.localPath, request.targetFolder, slot.entries, error)) return true;
  sink->OnLog(L"  Error: " + EscapeControlCharacters(error));
  return false;
}

bool UpdateJob::CheckPackagesFitFolder(const std::vector<PackageSlot>& slots) {
  PlannedTree plan;
  for (const PackageSlot& slot : slots) plan.Add(slot.entries);
  const std::wstring problem = plan.Clash(request.targetFolder);
  if (problem.empty()) return true;
  sink->OnLog(L"  Error: " + EscapeControlCharacters(problem));
  return false;
}

bool UpdateJob::PrepareApply(const std::vector<PackageSlot>& slots) {
  const std::wstring& target = request.targetFolder;
  // Every file the packages (and the updater copy) will write, with the
  // largest size any of them declares for it.
  PlannedTree plan;
  for (const PackageSlot& slot : slots) plan.Add(slot.entries);
  const std::wstring updaterName = UpdaterExecutableName();
  journal_.updaterSource = environment.updaterPath.empty() ? GetModulePath() : environment.updaterPath;
  GetFileStamp(journal_.updaterSource, journal_.updaterSize, journal_.updaterModifiedTime);
  plan.files.emplace(updaterName, journal_.updaterSize);
  plan.files.emplace(updaterName + L".old", 0);
  // The record of what the folder holds goes with the files: a rollback
  // brings the old one back (or removes a new one).
  plan.files.emplace(kInstalledRecordName, 4096);

  journal_.replacedFiles.clear();
  journal_.createdFiles.clear();
  journal_.createdFolders.clear();
  for (const std::wstring& folder : plan.folders) {  // ordered: parents before children
    if (QueryEntryBelow(target, folder) == EntryKind::Missing) journal_.createdFolders.push_back(folder);
  }
  journal_.packages.clear();
  for (const PackageSlot& slot : slots) {
    JournalPackage package;
    package.path = slot.localPath;
    GetFileStamp(slot.localPath, package.size, package.modifiedTime);
    journal_.packages.push_back(package);
  }
  return StartApplying(plan, backupPath, [this](const std::wstring& name, EntryKind kind) {
    switch (kind) {
      case EntryKind::File:
        journal_.replacedFiles.push_back(name);
        break;
      case EntryKind::Missing:
        journal_.createdFiles.push_back(name);
        break;
      case EntryKind::Folder:
      case EntryKind::Other:
        break;  // the extraction refuses it and says so
    }
  });
}

bool UpdateJob::StartApplying(const PlannedTree& plan, const std::wstring& backup,
                              const std::function<void(const std::wstring& name, EntryKind kind)>& onFile) {
  const std::wstring& target = request.targetFolder;
  // Each new file is written beside the old one before it replaces it, so
  // the growth plus the largest file must fit.
  std::uint64_t needed = 0;
  std::uint64_t largest = 0;
  for (const auto& [name, declared] : plan.files) {
    std::uint64_t existing = 0;
    onFile(name, QueryEntryBelow(target, name, &existing));
    needed += declared > existing ? declared - existing : 0;
    largest = std::max(largest, declared);
  }
  needed += largest;
  // The staged entries already take their room on this disk.
  needed -= std::min(needed, stagedBytes_);
  std::uint64_t available = 0;
  if (GetFreeSpace(target, available) && available < needed) {
    sink->OnLog(L"  Error: not enough free space in " + EscapeControlCharacters(target) + L": " +
                FormatSize(needed) + L" needed, " + FormatSize(available) + L" free");
    return false;
  }

  journal_.phase = JournalPhase::Applying;
  journal_.folderExisted = PathExists(target);
  journal_.backupPath = backup;
  std::wstring error;
  if (!WriteJournal(journalPath_, journal_, error)) {
    sink->OnLog(L"  Error: " + EscapeControlCharacters(error));
    return false;
  }
  return true;
}

void UpdateJob::MarkApplied() {
  // What the journal is about to call written must be on the disk first.
  SyncFileSystemOf(request.targetFolder);
  applied_ = true;
  journal_.phase = JournalPhase::Applied;
  std::wstring error;
  WriteJournal(journalPath_, journal_, error);  // a failure leaves "applying": settled by rolling back
}

bool UpdateJob::PackageUnchangedSinceCheck(const PackageSlot& slot) {
  std::uint64_t size = 0;
  std::int64_t modifiedTime = 0;
  const std::wstring& path = slot.localPath;
  if (QueryEntryBelow(GetParentFolder(path), GetFileNamePart(path)) == EntryKind::File &&
      GetFileStamp(path, size, modifiedTime) && size == slot.verifiedSize &&
      modifiedTime == slot.verifiedTime) {
    return true;
  }
  sink->OnLog(L"  Error: the package changed after it was verified: " + EscapeControlCharacters(path));
  return false;
}

void UpdateJob::RollBackAfterFailure() {
  if (journalPath_.empty() || journal_.phase != JournalPhase::Applying || applied_) return;
  const bool update = journal_.kind == JournalKind::Update;
  if (journal_.kind == JournalKind::Restore) {
    SettleFailedRestore();
    return;
  }
  if (update && journal_.backupPath.empty()) {
    keepJournal_ = true;
    sink->OnLog(
        L"The update cannot be rolled back: it was made without a backup. The next start of "
        L"Fetchwell completes it from its verified packages.");
    return;
  }
  if (update) sink->OnLog(L"Rolling back the update from the backup...");
  // Only what the packages put in place needs to come back: a file they never
  // reached may be one that cannot be written at all.
  ApplyJournal written = journal_;
  if (journal_.kind == JournalKind::Update) {
    std::erase_if(written.replacedFiles,
                  [&](const std::wstring& name) { return !writtenNames_.contains(name); });
  }
  RollbackCount count;
  std::wstring error;
  bool rolledBack = RollBack(written, count, error);
  if (!rolledBack && !update) {
    // This job found the folder absent or empty, so whatever is in it now is
    // the install's. Emptied in place: the folder may be reached through a
    // link, which must stay (and which a tree removal rightly refuses to follow).
    const std::wstring& target = request.targetFolder;
    rolledBack = journal_.folderExisted ? EmptyFolder(target) : DeleteFolderTree(target);
    if (!rolledBack) error = L"cannot remove what was installed in " + target;
  }
  if (rolledBack) {
    SyncFileSystemOf(request.targetFolder);
    if (update) {
      sink->OnLog(
          FormatText(L"  Rolled back: %zu file(s) restored, %zu new file(s) removed; the installation "
                     L"is as it was before the update.",
                     count.restored, count.removed));
    } else if (count.removed > 0) {
      sink->OnLog(FormatText(L"  Removed %zu installed file(s).", count.removed));
    }
    return;
  }
  keepJournal_ = true;
  sink->OnLog(L"  Error: the rollback could not finish - " + EscapeControlCharacters(error));
  sink->OnLog(L"  The next start of Fetchwell tries again.");
}

}  // namespace fw
