#include "app/main_window.h"

#include "net/http_client.h"
#include "ui/main_dlg.h"

namespace fw {

void RunMainWindow(HttpClient& client, const UpdaterOptions& options, const AdminSettings& settings,
                   std::vector<std::wstring> startupLines) {
  MainDlgEnvironment environment;
  environment.settings = settings;
  environment.job.backupsKept = BackupsToKeep(settings, std::nullopt);
  CMainDlg dialog(&client, options, std::move(startupLines), std::move(environment));
  dialog.exec();
}

}  // namespace fw
