#pragma once
// The updater keeps itself current: before anything else it fetches the newest
// updater package the server publishes, and when the executable in it differs
// from the running one (by SHA-256), puts it in place and starts it.
// Runs on the GUI thread during start-up and blocks it throughout.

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

enum class SelfUpdateResult {
  Continue = 0,    // go on with this process
  EndProgram = 1,  // a newer updater was started, or the user chose to stop
};

// Lists "Fetchwell/", downloads its newest package (MD5-verified) into the
// work folder's "updater" folder and extracts the updater executable there.
// False with the failing step's error text.
bool DownloadLatestUpdater(const HttpClient& client, const StatusTextFn& status, BuildInfo& package,
                           std::wstring& executablePath, std::wstring& error);

// The whole self-update. Every failure asks askContinue with its error text;
// its answer decides between Continue and EndProgram.
// The question asked after a failed self-update, for every front.
std::wstring ContinueWithCurrentUpdaterQuestion(const std::wstring& error);

SelfUpdateResult RunSelfUpdate(const HttpClient& client, const UpdaterOptions& options,
                               const AskContinueFn& askContinue, const StatusTextFn& status);

}  // namespace fw
