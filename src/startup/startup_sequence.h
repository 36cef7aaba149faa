#pragma once
// Fetchwell's start-up without its windows: tidying after an earlier run,
// settling interrupted jobs, the server list and the first server check,
// and the self-update decision. A front drives it with its own dialogs
// through IStartupFront; the command-line tool uses the parts it shares.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "jobs/journal_settle.h"
#include "net/http_client.h"
#include "startup/options.h"
#include "startup/self_update.h"
#include "startup/settings_file.h"

namespace fw {

// What start-up shows and asks. Every call comes on the thread that runs
// the sequence.
class IStartupFront {
 public:
  virtual ~IStartupFront() = default;
  // The splash (or whatever shows progress) appears, and later goes away.
  virtual void ShowSplash() = 0;
  virtual void CloseSplash() = 0;
  // What start-up is doing now; never empty.
  virtual void ShowStatus(const std::wstring& text) = 0;
  // Checks the first server within timeout, showing the wait as the front
  // does (see CheckServerWithin). False with error set.
  virtual bool CheckFirstServer(HttpClient& client, std::chrono::milliseconds timeout,
                                std::wstring& error) = 0;
  // The first server failed (message says so): lets the user pick another.
  // True once one passed its check; it is then the client's current server.
  virtual bool AskForOtherServer(HttpClient& client, const std::wstring& message, int initialSelection) = 0;
  // The self-update failed with error: true to go on with this updater.
  virtual bool AskContinueWithCurrentUpdater(const std::wstring& error) = 0;
  // One line of what start-up found and settled, for the run's log.
  virtual void ReportLine(const std::wstring& line) = 0;
  // Start-up cannot go on (the settings file is not understood): shows the
  // text to the user; the program then ends.
  virtual void ShowStartupError(const std::wstring& text) = 0;
  // Runs the updater package's download (package names it), showing its
  // progress and letting the user cancel it, as the front does. The default
  // runs it here, showing its status only.
  virtual FetchResult DownloadUpdater(const BuildInfo& package, const DownloadFn& download);
};

enum class SettleWhen {
  JournalWaits,  // only when a journal is there (the window: no status, nothing touched otherwise)
  Always,        // every time (the command-line tool, which also drops stale locks then)
};

// Settles the interrupted jobs below the state root with `trust`, reporting
// each line; `status` (may be empty) is told first when a journal waits.
void SettleInterruptedRuns(const SettleTrust& trust, SettleWhen when,
                           const std::function<void(const std::wstring&)>& status, const SettleLogFn& report);

// "Cannot connect to LABEL (URL).\r\nREASON\r\nSelect a server to use."
std::wstring OtherServerQuestion(const ServerEntry& first, const std::wstring& checkError);

class StartupSequence {
 public:
  // The front must outlive the sequence.
  StartupSequence(UpdaterOptions options, IStartupFront& front);
  ~StartupSequence();
  StartupSequence(const StartupSequence&) = delete;
  StartupSequence& operator=(const StartupSequence&) = delete;

  // The whole start-up: reads the administrator's settings (a file that is
  // not understood ends it), waits for an updater that relaunched this one and
  // removes its executable, then behind the splash settles, cleans the
  // ended runs' work folders, connects (the user may pick another server)
  // and updates the updater. The splash is closed on return. False when the
  // program is to end: no server was accepted, or a newer updater was
  // started, or the user chose to stop.
  bool Run();
  // The run's client; only after Run returned true.
  HttpClient& Client() { return *client_; }
  // The administrator's settings; read by Run.
  const AdminSettings& Settings() const { return settings_; }

 private:
  bool Connect();

  UpdaterOptions options_;
  IStartupFront& front_;
  AdminSettings settings_;
  std::unique_ptr<HttpClient> client_;
};

}  // namespace fw
