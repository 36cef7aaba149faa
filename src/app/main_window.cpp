#include "app/main_window.h"

#include "net/http_client.h"
#include "ui/main_dlg.h"

namespace fw {

void RunMainWindow(HttpClient& client, const UpdaterOptions& options) {
  CMainDlg dialog(&client, options, {});
  dialog.exec();
}

}  // namespace fw
