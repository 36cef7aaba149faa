#pragma once
// The updater keeps itself current: before anything else it fetches the newest
// updater package the server publishes, and when the executable in it differs
// from the running one (by SHA-256), puts it in place and starts it.
// Runs on the GUI thread during start-up and blocks it throughout.

#include <cstdint>
#include <functional>
#include <string>

#include "net/http_client.h"
#include "startup/options.h"

namespace fw {

// Shows one status text (on the splash window); must not be empty.
using StatusTextFn = std::function<void(const std::wstring& text)>;
// Asks whether to go on with the running updater after the failure `error`;
// true to continue.
using AskContinueFn = std::function<bool(const std::wstring& error)>;
// Runs the updater package's download, handing it the progress function to
// report through (false from it cancels the download), and returns its result.
using DownloadFn = std::function<FetchResult(const TransferProgressFn& progress)>;
using RunDownloadFn = std::function<FetchResult(const BuildInfo& package, const DownloadFn& download)>;

// What the self-update shows, asks and reports. status and askContinue must
// not be empty; runDownload empty runs the download at once without
// progress; report (one line for the run's log) may be empty.
struct SelfUpdateFront {
  AskContinueFn askContinue;
  StatusTextFn status;
  RunDownloadFn runDownload;
  std::function<void(const std::wstring& line)> report;
};

enum class SelfUpdateResult {
  Continue = 0,    // go on with this process
  EndProgram = 1,  // a newer updater was started, or the user chose to stop
};

// Lists "Fetchwell/", downloads its newest package (MD5-verified) into the
// per-user download cache, so that an unchanged package costs no transfer
// the next time, and extracts the updater executable into the work folder's
// "updater" folder. Ok, or Cancelled when the front's progress said stop,
// else Failed with the failing step's error text.
FetchResult DownloadLatestUpdater(const HttpClient& client, const SelfUpdateFront& front, BuildInfo& package,
                                  std::wstring& executablePath, std::wstring& error);

// The question asked after a failed self-update, for every front.
std::wstring ContinueWithCurrentUpdaterQuestion(const std::wstring& error);

// What the splash says while the package arrives:
// "Downloading the latest updater... (NAME)\n6.7 MB of 16.8 MB (40%)".
std::wstring UpdaterDownloadText(const std::wstring& fileName, std::uint64_t bytesDone,
                                 std::uint64_t bytesTotal);

// The whole self-update. An updater that must not be replaced (see
// UpdaterReplacementRefusal) is left alone with one line reported, as is
// one whose download the user cancelled. Every failure asks askContinue
// with its error text; its answer decides between Continue and EndProgram.
SelfUpdateResult RunSelfUpdate(const HttpClient& client, const UpdaterOptions& options,
                               const SelfUpdateFront& front);

}  // namespace fw
