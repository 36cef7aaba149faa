#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "archive/zip_reader.h"
#include "common/file_hash.h"
#include "common/file_system.h"
#include "common/folder_tree.h"
#include "common/paths.h"
#include "common/text.h"
#include "jobs/package_lock.h"
#include "jobs/update_job.h"
#include "signing/release_manifest.h"

namespace fw {
namespace {

// The warning box names the skipped files until its list reaches this length.
constexpr size_t kInUseSummaryLimit = 1000;
// How often a run waiting for another run's package looks again.
constexpr std::chrono::milliseconds kPackageLockPoll{200};

}  // namespace

std::vector<UpdateJob::PackageSlot> UpdateJob::RequestedPackages() {
  std::vector<PackageSlot> slots;
  if (request.kind == JobKind::Install && request.hasMachineConfig)
    slots.push_back({&request.machineConfig, L"Machine config", {}, {}});
  if (request.hasExt) slots.push_back({&request.ext, L"Ext", {}, {}});
  slots.push_back({&request.application, L"Application", {}, {}});
  if (request.hasResources) slots.push_back({&request.resources, L"Resources", {}, {}});
  return slots;
}

bool UpdateJob::DownloadPackages(std::vector<PackageSlot>& slots) {
  for (PackageSlot& slot : slots) {
    BeginStep(L"Download " + ToLower(slot.label));
    if (packageLocks_.empty() && !LockPackages(slots)) return false;
    if (!DownloadPackage(*slot.package, slot.label, slot.localPath, slot.staged)) return false;
    // A package that cannot be installed whole is refused now, before the
    // program is closed and before anything is written.
    if (!CheckPackage(slot)) return false;
    GetFileStamp(slot.localPath, slot.verifiedSize, slot.verifiedTime);
  }
  // Clashes between the packages, and with what the folder holds, before
  // the program is closed and before anything is written.
  return CheckPackagesFitFolder(slots);
}

bool UpdateJob::LockPackages(const std::vector<PackageSlot>& slots) {
  std::vector<std::wstring> files;
  for (const PackageSlot& slot : slots) files.push_back(PackageLocalPath(*slot.package));
  // Every run takes its locks in the same order, so two runs never wait for each other.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  for (const std::wstring& file : files) {
    FolderLock lock;
    bool told = false;
    for (;;) {
      LockHolder holder;
      std::wstring error;
      const FolderLock::Result result = lock.Acquire(PackageLockPath(StateFolder(), file), holder, error);
      if (result == FolderLock::Result::Acquired) break;
      if (result == FolderLock::Result::Failed) {
        sink->OnLog(L"Error: " + EscapeControlCharacters(error));
        return false;
      }
      if (!told) sink->OnLog(PackageWaitText(holder, GetFileNamePart(file)));
      told = true;
      if (cancelRequested.load()) return false;
      std::this_thread::sleep_for(kPackageLockPoll);
    }
    packageLocks_.push_back(std::move(lock));
  }
  return true;
}

bool UpdateJob::ExtractPackages(const std::vector<PackageSlot>& slots) {
  for (const PackageSlot& slot : slots) {
    if (!PackageUnchangedSinceCheck(slot)) return false;
    std::int32_t placed = 0;
    std::vector<std::wstring> inUse;
    const bool extracted = ExtractPackage(slot.localPath, slot.label, slot.staged, placed, inUse);
    // What a rollback has to bring back: the entries that took their place,
    // in the archive's order, but not those skipped as in use.
    const std::set<std::wstring> skipped(inUse.begin(), inUse.end());
    for (std::size_t i = 0; i < slot.entries.size() && i < static_cast<std::size_t>(placed); ++i) {
      if (!skipped.contains(slot.entries[i].name)) writtenNames_.insert(slot.entries[i].name);
    }
    if (!extracted) return false;
  }
  return true;
}

void UpdateJob::AdoptCachedCopy(const BuildInfo& package, const std::wstring& localPath) {
  // The same content, known before any byte of it moves: the signed
  // manifest's SHA-256, or else the server's MD5 sum (asked only when
  // another server's place holds a file to compare).
  std::wstring algorithm, digest;
  std::uint64_t size = 0;
  const auto wanted = [&] {
    if (!algorithm.empty()) return !digest.empty();
    algorithm = L"SHA256";
    if (const ReleaseManifest* manifest = client->VerifiedManifest()) {
      const auto named = manifest->files.find(WideToUtf8(package.path));
      if (named != manifest->files.end()) {
        digest = Utf8ToWide(named->second.sha256);
        size = named->second.size;
        return true;
      }
    }
    std::wstring error;
    algorithm = L"MD5";
    if (client->GetServerMd5(client->CurrentServer(), package, digest, error) != FetchResult::Ok)
      digest.clear();
    return !digest.empty();
  };
  const std::wstring host =
      AdoptFromOtherServer(DownloadCache(), localPath, package.path, [&](const std::wstring& candidate) {
        if (!wanted() || (size != 0 && GetFileSizeNoFollow(candidate) != size)) return false;
        return FileHash(candidate, algorithm, algorithm == L"MD5" ? 16 : 32) == digest;
      });
  if (!host.empty())
    sink->OnLog(L"  Found whole in the download cache, as fetched from " + EscapeControlCharacters(host) +
                L": not downloaded again.");
}

bool UpdateJob::DownloadPackage(BuildInfo& package, const std::wstring& label, std::wstring& localPath,
                                StagedNames& staged) {
  sink->OnLog(L"  " + label + L": " + EscapeControlCharacters(package.fileName));
  localPath = PackageLocalPath(package);
  const std::wstring cache = DownloadCache();
  std::wstring error;
  if (!PreparePackagePlace(cache, localPath, error)) {
    sink->OnLog(L"  Error: " + error);  // its values are escaped where the text is made
    return false;
  }
  usedPackages_.push_back(localPath);
  if (GetFileSizeNoFollow(localPath) == 0) AdoptCachedCopy(package, localPath);
  // An update first tries to move only what changed; the whole package is the fallback.
  if (request.kind == JobKind::Update) {
    const std::wstring packagePath = localPath;
    switch (DownloadChangedEntries(package, label, localPath, staged)) {
      case ChangedDownload::Done:
        usedPackages_.push_back(localPath);
        return true;
      case ChangedDownload::Cancelled:
        downloadCanResume_ = false;
        return false;
      case ChangedDownload::FullDownload:
        localPath = packagePath;
        break;
    }
  }
  const std::uint64_t startMs = NowMs();
  FetchResult result =
      client->DownloadVerified(package, localPath, MakeTransferProgress(), MakeRetryWait(), error);
  // Another run's prune may take an empty folder between its making and the
  // file's opening: made again, it is tried once more.
  if (result == FetchResult::Failed && PackageFolderVanished(cache, localPath) &&
      PreparePackagePlace(cache, localPath, error)) {
    error.clear();
    result = client->DownloadVerified(package, localPath, MakeTransferProgress(), MakeRetryWait(), error);
  }
  const double elapsedSeconds = static_cast<double>(NowMs() - startMs) / 1000.0;
  switch (result) {
    case FetchResult::Ok:
      MarkCacheFileUsed(localPath);
      sink->OnLog(FormatText(L"  MD5 verified - %s in %.1fs (%s)", FormatSize(package.size), elapsedSeconds,
                             FormatSpeed(package.size, elapsedSeconds)));
      return true;
    case FetchResult::Cancelled:
      return false;
    case FetchResult::NotFound:
    case FetchResult::Failed:
      break;
  }
  downloadCanResume_ = GetFileSizeNoFollow(localPath) > 0;
  sink->OnLog(L"  Error: " + error);  // its values are escaped where the text is made
  return false;
}

bool UpdateJob::ExtractPackage(const std::wstring& localPath, const std::wstring& label,
                               const StagedNames& staged, std::int32_t& placed,
                               std::vector<std::wstring>& inUse) {
  sink->OnLog(L"  " + label + L" extracting: " + EscapeControlCharacters(GetFileNamePart(localPath)));
  std::wstring error;
  const std::wstring text = stepName + L" - " + label;
  // An update never stops half-way through its files; an install can, and is rolled back.
  const bool honourCancel = request.kind == JobKind::Install;
  bool stoppedByCancel = false;
  const ZipEntryProgressFn progress = [&](std::int32_t entriesDone, std::int32_t entryCount) {
    placed = entriesDone;
    sink->OnProgress(stepIndex, stepCount, text, static_cast<std::uint64_t>(entriesDone),
                     static_cast<std::uint64_t>(entryCount));
    stoppedByCancel = honourCancel && cancelRequested.load();
    return !stoppedByCancel;
  };
  ExtractOptions options;
  if (!staged.empty()) options.staged = &staged;  // only renames are left for them
  const bool extracted = ExtractZip(localPath, request.targetFolder, error, progress, &inUse, options);
  // A real failure is reported even when a cancel arrived meanwhile: an
  // update's files may be half replaced and the user needs the reason.
  if (!extracted && !stoppedByCancel) sink->OnLog(L"  Error: " + EscapeControlCharacters(error));

  if (!inUse.empty()) {
    std::wstring summary;
    for (const std::wstring& name : inUse) {
      const std::wstring shown = EscapeControlCharacters(WithNativeSeparators(name));
      sink->OnLog(L"  Warning: file in use, skipped: " + shown);
      if (summary.size() < kInUseSummaryLimit) summary += L"\r\n  " + shown;
    }
    warningCount += static_cast<std::int32_t>(inUse.size());
    sink->ShowWarning(
        FormatText(L"%s: %zu file(s) could not be replaced because they are in use by another "
                   L"program.\r\n%s\r\n\r\nThe update will continue without them.",
                   label, inUse.size(), summary));
  }
  return extracted;
}

}  // namespace fw
