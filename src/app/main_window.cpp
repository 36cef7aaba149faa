/*
 * WindowIsSeen decides whether windows may wait for answers: the flag a harness sets wins, and
 * otherwise only the offscreen and minimal platforms count as unseen. RunMainWindow passes that
 * verdict to the main dialog.
 */
#include "app/main_window.h"

#include <QGuiApplication>

#include "net/http_client.h"
#include "ui/main_dlg.h"

namespace fw {

namespace {
bool windowsAnswered = false;
}  // namespace

void TreatWindowsAsSeen() { windowsAnswered = true; }

bool WindowIsSeen() {
  if (windowsAnswered) return true;
  const QString platform = QGuiApplication::platformName();
  return platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal");
}

int RunMainWindow(HttpClient& client, const UpdaterOptions& options, const AdminSettings& settings,
                  std::vector<std::wstring> startupLines) {
  MainDlgEnvironment environment;
  environment.settings = settings;
  environment.job.backupsKept = BackupsToKeep(settings, std::nullopt);
  environment.windowUnseen = !WindowIsSeen();
  CMainDlg dialog(&client, options, std::move(startupLines), std::move(environment));
  // Blocks in the dialog's own event loop until the dialog closes.
  dialog.exec();
  return dialog.ExitCode();
}

}  // namespace fw
