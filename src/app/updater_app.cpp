#include "app/updater_app.h"

#include <memory>
#include <string>

#include "app/first_check.h"
#include "app/main_window.h"
#include "app/self_update.h"
#include "app/self_update_question.h"
#include "app/server_select_dlg.h"
#include "app/servers.h"
#include "app/splash_dlg.h"
#include "app/startup_housekeeping.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/work_folder.h"
#include "common/work_root.h"
#include "jobs/apply_journal.h"
#include "jobs/journal_settle.h"
#include "net/http_client.h"

namespace fw {
namespace {

// Lets the user pick another server after the first failed. True when one was accepted.
bool ChooseServer(HttpClient& client, const std::wstring& checkError) {
  const ServerEntry& first = client.Servers().front();
  const std::wstring message = L"Cannot connect to " + first.label + L" (" + first.url + L").\r\n" +
                               Trim(checkError) + L"\r\nSelect a server to use.";
  const int initialSelection = static_cast<int>(1 % client.Servers().size());
  CServerSelectDlg dialog(&client, message, initialSelection);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace

CUpdaterApp::CUpdaterApp(UpdaterOptions options_) : options(std::move(options_)) {}

CUpdaterApp::~CUpdaterApp() = default;

bool CUpdaterApp::InitInstance() {
  WaitForRelaunchingParent(options);
  DeletePreviousExecutable(PreviousExecutablePath(GetModulePath()));

  auto splash = std::make_unique<CSplashDlg>();
  splash->show();
  // A run that died half-way through an update is settled before anything
  // else, while its downloads are still in its work folder.
  std::vector<std::wstring> startupLines;
  if (!ListJournals(GetStateRoot()).empty()) {
    splash->SetStatus(L"Settling an interrupted update...");
    SettleInterruptedJobs(GetStateRoot(), [&](const std::wstring& line) { startupLines.push_back(line); });
  }
  CleanStaleWorkFolders();

  HttpClient client(BuildServerList(options.serverArg));
  splash->SetStatus(L"Connecting to " + client.Servers().front().label + L"...");

  std::wstring checkError;
  if (!CheckServerBehindSplash(client, 0, *splash, kServerCheckTimeout, checkError)) {
    splash->hide();
    if (!ChooseServer(client, checkError)) {
      splash.reset();
      RemoveWorkFolder();
      return false;
    }
    splash->show();
  }

  if (!options.relaunched && !options.noSelfUpdate) {
    CSplashDlg* owner = splash.get();
    const SelfUpdateResult result = RunSelfUpdate(
        client, options,
        [owner](const std::wstring& error) { return AskContinueWithCurrentUpdater(owner, error); },
        [owner](const std::wstring& text) { owner->SetStatus(text); });
    if (result == SelfUpdateResult::EndProgram) {
      splash.reset();
      RemoveWorkFolder();
      return false;
    }
  }
  splash.reset();

  RunMainWindow(client, options, std::move(startupLines));
  RemoveWorkFolder();
  return false;
}

}  // namespace fw
