#include "app/main_window.h"

#include "net/http_client.h"
#include "ui/main_dlg.h"

namespace fw {

void RunMainWindow(HttpClient& client, const UpdaterOptions& options,
                   std::vector<std::wstring> startupLines) {
  CMainDlg dialog(&client, options, std::move(startupLines));
  dialog.exec();
}

}  // namespace fw
