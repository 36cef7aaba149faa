#include "startup/startup_sequence.h"

#include "common/file_system.h"
#include "common/text.h"
#include "common/work_folder.h"
#include "common/work_root.h"
#include "jobs/apply_journal.h"
#include "startup/servers.h"
#include "startup/startup_housekeeping.h"

namespace fw {

void SettleInterruptedRuns(const SettleTrust& trust, SettleWhen when,
                           const std::function<void(const std::wstring&)>& status,
                           const SettleLogFn& report) {
  const std::wstring stateRoot = GetStateRoot();
  const bool journalWaits = !ListJournals(stateRoot).empty();
  if (!journalWaits && when == SettleWhen::JournalWaits) return;
  if (journalWaits && status) status(L"Settling an interrupted update...");
  SettleInterruptedJobs(stateRoot, report, trust);
}

FetchResult IStartupFront::DownloadUpdater(const BuildInfo& package, const DownloadFn& download) {
  return download([this, &package, lastPercent = -1](std::uint64_t done, std::uint64_t total) mutable {
    // A new status at each whole percent is enough for a front without its own loop.
    const int percent = total == 0 ? 0 : static_cast<int>(done * 100 / total);
    if (percent != lastPercent) ShowStatus(UpdaterDownloadText(package.fileName, done, total));
    lastPercent = percent;
    return true;
  });
}

std::wstring OtherServerQuestion(const ServerEntry& first, const std::wstring& checkError) {
  return L"Cannot connect to " + first.label + L" (" + first.url + L").\r\n" + Trim(checkError) +
         L"\r\nSelect a server to use.";
}

StartupSequence::StartupSequence(UpdaterOptions options, IStartupFront& front)
    : options_(std::move(options)), front_(front) {}

StartupSequence::~StartupSequence() = default;

bool StartupSequence::Run() {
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

  client_ = std::make_unique<HttpClient>(BuildServerList(options_.serverArg));
  front_.ShowStatus(L"Connecting to " + client_->Servers().front().label + L"...");
  if (!Connect()) {
    front_.CloseSplash();
    return false;
  }

  if (!options_.relaunched && !options_.noSelfUpdate) {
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
  const int initialSelection = static_cast<int>(1 % client_->Servers().size());
  return front_.AskForOtherServer(*client_, OtherServerQuestion(client_->Servers().front(), checkError),
                                  initialSelection);
}

}  // namespace fw
