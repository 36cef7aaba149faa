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
#include "jobs/journal_settle.h"
#include "jobs/update_job.h"

namespace fw {

JobEnvironment ResolvedEnvironment(const JobEnvironment& environment) {
  JobEnvironment resolved = environment;
  if (resolved.stateFolder.empty()) resolved.stateFolder = GetWorkRoot();
  if (resolved.downloadCache.empty()) resolved.downloadCache = DownloadCacheFolder(resolved.stateFolder);
  return resolved;
}

std::wstring UpdateJob::StateFolder() const {
  return environment.stateFolder.empty() ? GetWorkRoot() : environment.stateFolder;
}

std::wstring UpdateJob::DownloadCache() const {
  return environment.downloadCache.empty() ? DownloadCacheFolder(StateFolder()) : environment.downloadCache;
}

std::wstring UpdateJob::PackageLocalPath(const BuildInfo& package) const {
  const int current = client->CurrentServer();
  const auto& urls = client->BaseUrls();
  const std::wstring baseUrl = current >= 0 && static_cast<std::size_t>(current) < urls.size()
                                   ? urls[static_cast<std::size_t>(current)]
                                   : L"";
  const std::wstring cached = CachedPackagePath(DownloadCache(), baseUrl, package.path);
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
  // A run on this folder died after this program started: settle it first.
  if (PathExists(journalPath_))
    SettleJournal(journalPath_, [this](const std::wstring& line) { sink->OnLog(line); });

  int leftovers = RemoveTemporaryLeftovers(target, LeftoverScope::WholeTree);
  if (request.isUpdate) leftovers += RemoveTemporaryLeftovers(BackupFolder(), LeftoverScope::FolderOnly);
  if (leftovers > 0)
    sink->OnLog(FormatText(L"Removed %d leftover temporary file(s) of an earlier run.", leftovers));

  journal_ = ApplyJournal{};
  journal_.kind = !request.restoreFrom.empty() ? JournalKind::Restore
                  : request.isUpdate           ? JournalKind::Update
                                               : JournalKind::Install;
  journal_.phase = JournalPhase::Preparing;
  journal_.folder = target;
  journal_.folderExisted = PathExists(target);
  if (request.isUpdate) journal_.backupFolder = BackupFolder();
  if (!WriteJournal(journalPath_, journal_, error)) {
    sink->OnLog(L"Error: " + EscapeControlCharacters(error));
    journalPath_.clear();
    return false;
  }
  return true;
}

void UpdateJob::EndFolderWork() {
  if (!journalPath_.empty()) RemoveJournal(journalPath_);
  journalPath_.clear();
  folderLock_.Release();
  packageLocks_.clear();
  RemoveEmptyStateFolders(StateFolder());
  if (!usedPackages_.empty())
    PruneDownloadCache(DownloadCache(), environment.cacheLimits, usedPackages_, StateFolder());
}

bool UpdateJob::CheckPackage(PackageSlot& slot) {
  std::wstring error;
  if (CheckZipPackage(slot.localPath, request.targetFolder, slot.entries, error)) return true;
  sink->OnLog(L"  Error: " + EscapeControlCharacters(error));
  return false;
}

bool UpdateJob::PrepareApply(const std::vector<PackageSlot>& slots) {
  const std::wstring& target = request.targetFolder;
  // Every file the packages (and the updater copy) will write, with the
  // largest size any of them declares for it.
  std::map<std::wstring, std::uint64_t> files;
  std::set<std::wstring> folders;
  auto addParents = [&](const std::wstring& name) {
    for (std::size_t slash = name.find(L'/'); slash != std::wstring::npos;
         slash = name.find(L'/', slash + 1)) {
      if (slash > 0) folders.insert(name.substr(0, slash));
    }
  };
  for (const PackageSlot& slot : slots) {
    for (const PlannedEntry& entry : slot.entries) {
      addParents(entry.name);
      if (entry.isDirectory) {
        std::wstring folder = entry.name;
        while (!folder.empty() && folder.back() == L'/') folder.pop_back();
        if (!folder.empty()) folders.insert(folder);
      } else {
        std::uint64_t& size = files[entry.name];
        size = std::max(size, entry.size);
      }
    }
  }
  const std::wstring updaterName = UpdaterExecutableName();
  journal_.updaterSource = environment.updaterPath.empty() ? GetModulePath() : environment.updaterPath;
  files.emplace(updaterName, GetFileSize(journal_.updaterSource));
  files.emplace(updaterName + L".old", 0);

  journal_.replacedFiles.clear();
  journal_.createdFiles.clear();
  journal_.createdFolders.clear();
  // Each new file is written beside the old one before it replaces it, so
  // the growth plus the largest file must fit.
  std::uint64_t needed = 0;
  std::uint64_t largest = 0;
  for (const auto& [name, declared] : files) {
    std::uint64_t existing = 0;
    switch (QueryEntryBelow(target, name, &existing)) {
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
    needed += declared > existing ? declared - existing : 0;
    largest = std::max(largest, declared);
  }
  for (const std::wstring& folder : folders) {  // ordered: parents before children
    if (QueryEntryBelow(target, folder) == EntryKind::Missing) journal_.createdFolders.push_back(folder);
  }
  needed += largest;
  std::uint64_t available = 0;
  if (GetFreeSpace(target, available) && available < needed) {
    sink->OnLog(L"  Error: not enough free space in " + EscapeControlCharacters(target) + L": " +
                FormatSize(needed) + L" needed, " + FormatSize(available) + L" free");
    return false;
  }

  journal_.phase = JournalPhase::Applying;
  journal_.folderExisted = PathExists(target);
  journal_.backupPath = backupPath;
  journal_.packages.clear();
  for (const PackageSlot& slot : slots) {
    JournalPackage package;
    package.path = slot.localPath;
    GetFileStamp(slot.localPath, package.size, package.modifiedTime);
    journal_.packages.push_back(package);
  }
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
  journal_.phase = JournalPhase::Applied;
  std::wstring error;
  WriteJournal(journalPath_, journal_, error);  // a failure leaves "applying": settled by rolling back
}

}  // namespace fw
