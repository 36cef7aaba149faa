/*
 * Drives start-up for any front. StartupSequence::Run loads the settings, tidies up after an
 * earlier run, settles interrupted jobs, builds and configures the HTTP client, connects to a
 * server and may run the self-update, calling IStartupFront for every message, question and
 * progress step. The order matters: settings come first because they feed the server list, the
 * proxy and the self-update choice, and the client exists only once Run reaches that step.
 */
#include "startup/startup_sequence.h"

#include "common/file_system.h"
#include "common/text.h"
#include "common/work_folder.h"
#include "common/work_root.h"
#include "jobs/apply_journal.h"
#include "startup/servers.h"
#include "startup/startup_housekeeping.h"
#include "startup/trusted_keys.h"

namespace fw {

void SettleInterruptedRuns(const SettleTrust& trust, SettleWhen when,
                           const std::function<void(const std::wstring&)>& status,
                           const SettleLogFn& report) {
  const std::wstring stateRoot = GetStateRoot();
  const bool journalWaits = !ListJournals(stateRoot).empty();
  // With JournalWaits and no journal, nothing is settled or shown; Always settles even then,
  // without a status.
  if (!journalWaits && when == SettleWhen::JournalWaits) return;
  if (journalWaits && status) status(L"Settling an interrupted update...");
  SettleInterruptedJobs(stateRoot, report, trust);
}

FetchResult IStartupFront::DownloadUpdater(const BuildInfo& package, const DownloadFn& download) {
  // lastPercent starts at -1 for each download, so the first progress call always shows a status.
  return download([this, &package, lastPercent = -1](std::uint64_t done, std::uint64_t total) mutable {
    // A new status at each whole percent is enough for a front without its own loop.
    const int percent = total == 0 ? 0 : static_cast<int>(done * 100 / total);
    if (percent != lastPercent) ShowStatus(UpdaterDownloadText(package.fileName, done, total));
    lastPercent = percent;
    return true;
  });
}

std::wstring OtherServerQuestion(const ServerEntry& first, const std::wstring& checkError) {
  return L"Cannot connect to " + ServerName(first) + L" (" + first.url + L").\r\n" + Trim(checkError) +
         L"\r\nSelect a server to use.";
}

StartupSequence::StartupSequence(UpdaterOptions options, IStartupFront& front)
    : options_(std::move(options)), front_(front) {}

StartupSequence::~StartupSequence() = default;

bool StartupSequence::Run() {
  std::wstring settingsError;
  // Settings are read before anything is touched; a file that is not understood ends start-up with
  // the error shown.
  if (!LoadSettings(settings_, settingsError)) {
    front_.ShowStartupError(L"The settings file cannot be used:\r\n" + settingsError);
    return false;
  }
  for (const std::wstring& line : SettingsReport(settings_)) front_.ReportLine(line);
  WaitForRelaunchingParent(options_);
  DeletePreviousExecutable(PreviousExecutablePath(GetModulePath()));

  front_.ShowSplash();
  // A run that died half-way through an update is settled before anything
  // else, while its downloads are still in its work folder.
  SettleInterruptedRuns(
      DefaultSettleTrust(GetStateRoot()), SettleWhen::JournalWaits,
      [this](const std::wstring& text) { front_.ShowStatus(text); },
      [this](const std::wstring& line) { front_.ReportLine(line); });
  CleanStaleWorkFolders();

  // Command-line servers come first, then the settings file's, then any built-in ones not yet
  // listed; front() below is the first of these.
  client_ = std::make_unique<HttpClient>(BuildServerList(options_.serverArg, settings_.servers));
  ApplyProxySetting(*client_, settings_);
  ApplyRolloutSetting(*client_, settings_);
  // A key file that cannot be read fails every server check with its reason.
  std::wstring keyError;
  ConfigureReleaseTrust(
      *client_, options_.trustedKeyFiles,
      [this](ReleaseFinding, const std::wstring& line) { front_.ReportLine(line); }, keyError);
  // The list is never empty, since BuildServerList adds the built-in servers unless they are
  // already listed.
  front_.ShowStatus(L"Connecting to " + ServerName(client_->Servers().front()) + L"...");
  if (!Connect()) {
    front_.CloseSplash();
    return false;
  }

  // selfUpdate == false holds only for an explicit no; an unset value compares unequal and leaves
  // the self-update on.
  if (settings_.selfUpdate == false && !options_.relaunched && !options_.noSelfUpdate) {
    front_.ReportLine(L"The self-update is turned off by the settings file.");
  }
  if (!options_.relaunched && !options_.noSelfUpdate && settings_.selfUpdate != false) {
    SelfUpdateFront front;
    front.askContinue = [this](const std::wstring& error) {
      return front_.AskContinueWithCurrentUpdater(error);
    };
    front.status = [this](const std::wstring& text) { front_.ShowStatus(text); };
    front.runDownload = [this](const BuildInfo& package, const DownloadFn& download) {
      return front_.DownloadUpdater(package, download);
    };
    front.report = [this](const std::wstring& line) { front_.ReportLine(line); };
    const SelfUpdateResult result = RunSelfUpdate(*client_, options_, front);
    // EndProgram closes the splash and returns false; any other result carries on.
    if (result == SelfUpdateResult::EndProgram) {
      front_.CloseSplash();
      return false;
    }
  }
  front_.CloseSplash();
  return true;
}

bool StartupSequence::Connect() {
  std::wstring checkError;
  if (front_.CheckFirstServer(*client_, kServerCheckTimeout, checkError)) return true;
  // Preselects the second server when there is one: with three servers, 1 % 3 is 1; with a single
  // server, 1 % 1 is 0.
  const int initialSelection = static_cast<int>(1 % client_->Servers().size());
  return front_.AskForOtherServer(*client_, OtherServerQuestion(client_->Servers().front(), checkError),
                                  initialSelection);
}

}  // namespace fw
