#include "startup/self_update.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "archive/zip_reader.h"
#include "common/file_hash.h"
#include "common/file_system.h"
#include "common/file_write.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/system_error.h"
#include "common/temp_name.h"
#include "common/text.h"
#include "common/work_folder.h"
#include "common/work_root.h"
#include "jobs/download_cache.h"
#include "jobs/folder_lock.h"
#include "jobs/package_lock.h"
#include "startup/relaunch_arguments.h"
#include "startup/startup_housekeeping.h"
#include "startup/updater_place.h"

namespace fw {
namespace {

const wchar_t kUpdaterFolder[] = L"Fetchwell";

std::wstring Sha256(const std::wstring& path, std::wstring* error) {
  return FileHash(path, L"SHA256", 32, error);
}

// Puts the new executable at the running executable's path, the running one
// kept beside it as ".old" for the new process to delete. False leaves the
// running executable where it was.
bool ReplaceInPlace(const std::wstring& newExecutable, const std::wstring& running,
                    const std::wstring& previous) {
  // The new file is written beside the running one before anything moves:
  // a run killed while it copies then leaves the old updater in place, and
  // the program's path stands empty only between the two renames.
  const std::wstring staged = JoinPath(GetParentFolder(running), MakeTemporaryName());
  std::uint32_t code = 0;
  if (!CopyFileReplacing(newExecutable, staged, code)) {
    RemoveFile(staged);
    return false;
  }
  if (RenameReplacing(running, previous, code)) {
    if (RenameReplacing(staged, running, code)) return true;
    RenameReplacing(previous, running, code);
  }
  RemoveFile(staged);
  return false;
}

// The updater package's place in the per-user download cache, held against
// other runs while this one uses it. A run that finds it held (or no place)
// downloads into its own work folder instead of waiting.
class CachedUpdaterPackage {
 public:
  CachedUpdaterPackage(const HttpClient& client, const BuildInfo& package) {
    const std::wstring stateRoot = GetStateRoot();
    const std::wstring cache = DownloadCacheFolder(stateRoot);
    const int current = client.CurrentServer();
    const auto& urls = client.BaseUrls();
    if (current < 0 || static_cast<std::size_t>(current) >= urls.size()) return;
    std::wstring path = CachedPackagePath(cache, urls[static_cast<std::size_t>(current)], package.path);
    std::wstring error;
    if (path.empty() || !PreparePackagePlace(cache, path, error)) return;
    LockHolder holder;
    if (lock_.Acquire(PackageLockPath(stateRoot, path), holder, error) != FolderLock::Result::Acquired)
      return;
    path_ = path;
  }
  const std::wstring& Path() const { return path_; }
  void MarkUsed() const {
    if (!path_.empty()) MarkCacheFileUsed(path_);
  }

 private:
  FolderLock lock_;
  std::wstring path_;
};

SelfUpdateResult Ask(const AskContinueFn& askContinue, const std::wstring& error) {
  return askContinue(error) ? SelfUpdateResult::Continue : SelfUpdateResult::EndProgram;
}

}  // namespace

std::wstring UpdaterDownloadText(const std::wstring& fileName, std::uint64_t bytesDone,
                                 std::uint64_t bytesTotal) {
  std::wstring text = L"Downloading the latest updater... (" + fileName + L")\n";
  if (bytesTotal == 0) return text + FormatSize(bytesDone);
  const auto percent = static_cast<int>(std::min<std::uint64_t>(bytesDone, bytesTotal) * 100 / bytesTotal);
  return text + FormatText(L"%s of %s (%d%%)", FormatSize(bytesDone), FormatSize(bytesTotal), percent);
}

FetchResult DownloadLatestUpdater(const HttpClient& client, const SelfUpdateFront& front, BuildInfo& package,
                                  std::wstring& executablePath, std::wstring& error) {
  front.status(L"Checking for the latest updater...");
  std::vector<BuildInfo> packages;
  if (!client.ListPackages(kUpdaterFolder, packages, error)) return FetchResult::Failed;
  if (packages.empty()) {
    error = L"No updater published in Fetchwell/";
    return FetchResult::Failed;
  }
  package = packages.front();

  const std::wstring downloadFolder = JoinPath(GetWorkFolder(), L"updater");
  CreateFolderTree(downloadFolder);
  CachedUpdaterPackage cached(client, package);
  const std::wstring packagePath =
      cached.Path().empty() ? JoinPath(downloadFolder, package.fileName) : cached.Path();
  front.status(L"Downloading the latest updater... (" + package.fileName + L")");
  const DownloadFn download = [&](const TransferProgressFn& progress) {
    return client.DownloadVerified(package, packagePath, progress, error);
  };
  const FetchResult downloaded = front.runDownload ? front.runDownload(package, download) : download(nullptr);
  if (downloaded != FetchResult::Ok) return downloaded;
  cached.MarkUsed();

  executablePath = JoinPath(downloadFolder, UpdaterExecutableName());
  return ExtractZipEntry(packagePath, UpdaterExecutableName(), executablePath, error) ? FetchResult::Ok
                                                                                      : FetchResult::Failed;
}

SelfUpdateResult RunSelfUpdate(const HttpClient& client, const UpdaterOptions& options,
                               const SelfUpdateFront& front) {
  const AskContinueFn& askContinue = front.askContinue;
  const std::wstring running = GetModulePath();
  const std::wstring refusal = UpdaterReplacementRefusal(running);
  if (!refusal.empty()) {
    // Not ours to replace: nothing is fetched, and the run goes on as it is.
    if (front.report) {
      front.report(L"Self-update skipped: " + EscapeControlCharacters(running) +
                   L" is not replaced, because " + refusal + L".");
    }
    return SelfUpdateResult::Continue;
  }
  BuildInfo package;
  std::wstring newExecutable;
  std::wstring error;
  const FetchResult downloaded = DownloadLatestUpdater(client, front, package, newExecutable, error);
  if (downloaded == FetchResult::Cancelled) {
    if (front.report) front.report(L"Updater download cancelled: going on with the running updater.");
    return SelfUpdateResult::Continue;
  }
  if (downloaded != FetchResult::Ok) return Ask(askContinue, error);

  // A running executable that cannot be read never matches, so the switch goes ahead.
  const std::wstring runningDigest = Sha256(running, nullptr);
  const std::wstring newDigest = Sha256(newExecutable, &error);
  if (newDigest.empty()) return Ask(askContinue, error);
  if (runningDigest == newDigest) return SelfUpdateResult::Continue;

  front.status(L"Switching to the new updater...");
  std::wstring target = running;
  std::vector<std::wstring> extras = {L"-relaunched", FormatText(L"-parent_pid=%lu", CurrentProcessId())};

  const std::wstring previous = PreviousExecutablePath(running);
  RemoveFile(previous);
  const bool inPlace = ReplaceInPlace(newExecutable, running, previous);
  if (!inPlace) {
    // This folder cannot take the new file: run it from a folder of our own.
    const std::wstring relaunchFolder =
        JoinPath(GetParentFolder(GetWorkFolder()), FormatText(L"run-%lu", CurrentProcessId()));
    target = JoinPath(relaunchFolder, UpdaterExecutableName());
    CreateFolderTree(relaunchFolder);
    std::uint32_t code = 0;
    if (!CopyFileReplacing(newExecutable, target, code)) {
      return Ask(askContinue, L"Failed to copy the new updater - " + SystemErrorText(code));
    }
    // The copy must still work on the folder this updater was started for.
    if (options.progPath.empty()) extras.push_back(L"-prog_path=" + GetParentFolder(running));
  }

  if (LaunchProcess(target, BuildRelaunchArguments(options, extras), GetParentFolder(target), error)) {
    return SelfUpdateResult::EndProgram;
  }
  if (inPlace) {
    // Put the running updater back before asking; the rename replaces the
    // new file in one step, so the path never stands empty.
    std::uint32_t code = 0;
    RenameReplacing(previous, running, code);
  }
  return Ask(askContinue, error);
}

std::wstring ContinueWithCurrentUpdaterQuestion(const std::wstring& error) {
  return L"Could not check for the latest updater.\r\n\r\n" + error +
         L"\r\n\r\nContinue with the current updater?";
}

}  // namespace fw
