#include "app/main_window.h"

#include <QGuiApplication>

#include "net/http_client.h"
#include "ui/main_dlg.h"

namespace fw {

int RunMainWindow(HttpClient& client, const UpdaterOptions& options, const AdminSettings& settings,
                  std::vector<std::wstring> startupLines) {
  MainDlgEnvironment environment;
  environment.settings = settings;
  environment.job.backupsKept = BackupsToKeep(settings, std::nullopt);
  const QString platform = QGuiApplication::platformName();
  environment.windowUnseen = platform == QStringLiteral("offscreen") || platform == QStringLiteral("minimal");
  CMainDlg dialog(&client, options, std::move(startupLines), std::move(environment));
  dialog.exec();
  return dialog.ExitCode();
}

}  // namespace fw
