#include "startup/self_update.h"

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
#include "startup/relaunch_arguments.h"
#include "startup/startup_housekeeping.h"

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

SelfUpdateResult Ask(const AskContinueFn& askContinue, const std::wstring& error) {
  return askContinue(error) ? SelfUpdateResult::Continue : SelfUpdateResult::EndProgram;
}

}  // namespace

bool DownloadLatestUpdater(const HttpClient& client, const StatusTextFn& status, BuildInfo& package,
                           std::wstring& executablePath, std::wstring& error) {
  status(L"Checking for the latest updater...");
  std::vector<BuildInfo> packages;
  if (!client.ListPackages(kUpdaterFolder, packages, error)) return false;
  if (packages.empty()) {
    error = L"No updater published in Fetchwell/";
    return false;
  }
  package = packages.front();

  const std::wstring downloadFolder = JoinPath(GetWorkFolder(), L"updater");
  CreateFolderTree(downloadFolder);
  const std::wstring packagePath = JoinPath(downloadFolder, package.fileName);
  status(L"Downloading the latest updater... (" + package.fileName + L")");
  if (client.DownloadVerified(package, packagePath, nullptr, error) != FetchResult::Ok) return false;

  executablePath = JoinPath(downloadFolder, UpdaterExecutableName());
  return ExtractZipEntry(packagePath, UpdaterExecutableName(), executablePath, error);
}

SelfUpdateResult RunSelfUpdate(const HttpClient& client, const UpdaterOptions& options,
                               const AskContinueFn& askContinue, const StatusTextFn& status) {
  BuildInfo package;
  std::wstring newExecutable;
  std::wstring error;
  if (!DownloadLatestUpdater(client, status, package, newExecutable, error)) return Ask(askContinue, error);

  const std::wstring running = GetModulePath();
  // A running executable that cannot be read never matches, so the switch goes ahead.
  const std::wstring runningDigest = Sha256(running, nullptr);
  const std::wstring newDigest = Sha256(newExecutable, &error);
  if (newDigest.empty()) return Ask(askContinue, error);
  if (runningDigest == newDigest) return SelfUpdateResult::Continue;

  status(L"Switching to the new updater...");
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
