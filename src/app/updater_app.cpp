#include "app/updater_app.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/first_check.h"
#include "app/main_window.h"
#include "app/self_update_question.h"
#include "app/server_select_dlg.h"
#include "app/splash_dlg.h"
#include "app/updater_download.h"
#include "choice/window_decisions.h"
#include "common/text.h"
#include "common/work_folder.h"
#include "net/http_client.h"
#include "startup/startup_sequence.h"
#include "ui/message_box.h"

namespace fw {
namespace {

// The window's side of start-up: the splash, the server choice and the
// self-update question as dialogs; the lines open the main window's log.
class QtStartupFront final : public IStartupFront {
 public:
  // unanswered: started with -auto where nobody sees the window (offscreen):
  // a server that fails its check ends the run instead of waiting for a choice.
  explicit QtStartupFront(bool unanswered) : unanswered_(unanswered) {}

  void ShowSplash() override {
    splash_ = std::make_unique<CSplashDlg>();
    splash_->show();
  }
  void CloseSplash() override { splash_.reset(); }
  void ShowStatus(const std::wstring& text) override { splash_->SetStatus(text); }
  bool CheckFirstServer(HttpClient& client, std::chrono::milliseconds timeout, std::wstring& error) override {
    return CheckServerBehindSplash(client, 0, *splash_, timeout, error);
  }
  bool AskForOtherServer(HttpClient& client, const std::wstring& message, int initialSelection) override {
    if (unanswered_) {
      std::fprintf(stderr, "Fetchwell: %s\n", WideToUtf8(WithUnixLineEnds(message)).c_str());
      serverRefused_ = true;
      return false;
    }
    splash_->hide();
    CServerSelectDlg dialog(&client, message, initialSelection);
    if (dialog.exec() != QDialog::Accepted) return false;
    splash_->show();
    return true;
  }
  bool AskContinueWithCurrentUpdater(const std::wstring& error) override {
    return fw::AskContinueWithCurrentUpdater(splash_.get(), error);
  }
  void ReportLine(const std::wstring& line) override { lines_.push_back(line); }
  void ShowStartupError(const std::wstring& text) override {
    ShowMessageBox(nullptr, text, L"Norvik Online Updater", MessageButtons::Ok, MessageIcon::Error);
  }
  FetchResult DownloadUpdater(const BuildInfo& package, const DownloadFn& download) override {
    return DownloadBehindSplash(*splash_, package, download);
  }

  std::vector<std::wstring> TakeLines() { return std::move(lines_); }
  bool ServerRefused() const { return serverRefused_; }

 private:
  bool unanswered_ = false;
  bool serverRefused_ = false;
  std::unique_ptr<CSplashDlg> splash_;
  std::vector<std::wstring> lines_;
};

}  // namespace

CUpdaterApp::CUpdaterApp(UpdaterOptions options_) : options(std::move(options_)) {}

CUpdaterApp::~CUpdaterApp() = default;

bool CUpdaterApp::InitInstance() {
  QtStartupFront front(options.autoRun && !WindowIsSeen());
  StartupSequence startup(options, front);
  if (startup.Run()) {
    exitCode = RunMainWindow(startup.Client(), options, startup.Settings(), front.TakeLines());
  } else if (front.ServerRefused()) {
    // The same verdict as fetchwell-cli's: no server that passed its checks.
    exitCode = static_cast<int>(WindowExit::Failed);
  }
  RemoveWorkFolder();
  return false;
}

}  // namespace fw
