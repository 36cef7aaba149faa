// The server choice and the start-up paths around it, with real windows
// (offscreen) against a real repository server.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/first_check.h"
#include "app/server_select_dlg.h"
#include "app/splash_dlg.h"
#include "app/updater_app.h"
#include "app/updater_download.h"
#include "common/file_system.h"
#include "common/work_folder.h"
#include "net/http_client.h"
#include "repo_fixture.h"
#include "startup/options.h"
#include "startup/self_update.h"
#include "support/scoped_env.h"
#include "ui/message_box.h"

namespace fw {
namespace {

// One QApplication for the whole test program, gone before the exit handlers
// run (Qt's own globals are destroyed there).
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    application_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { application_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "app_gui_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
};
[[maybe_unused]] ::testing::Environment* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

template <typename T>
T* Child(QWidget* parent, const char* name) {
  T* child = parent->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

std::wstring LabelText(QWidget* dialog) {
  return Child<QLabel>(dialog, "messageText")->text().toStdWString();
}

// Runs `step` on each modal window that opens while `body` runs.
void OnModalWindows(const std::function<void(QWidget*)>& step, const std::function<void()>& body) {
  QWidget* handled = nullptr;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != handled && modal->isVisible()) {
      handled = modal;
      step(modal);
    }
  });
  timer.start(20);
  body();
}

using ServerChoice = fwtest::RepoFixture;

TEST_F(ServerChoice, FailedTryStaysOpenThenDoubleClickedServerConnects) {
  HttpClient client({{L"Dead A", DeadUrl()}, {L"Dead B", DeadUrl()}, {L"Good", Url()}});
  CServerSelectDlg dialog(&client, L"Cannot connect.\r\nSelect a server to use.", 1);
  dialog.show();
  auto* list = Child<QListWidget>(&dialog, "serverList");
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(2)->text().toStdWString(), L"Good   -   " + Url());
  EXPECT_EQ(list->currentRow(), 1);
  EXPECT_EQ(LabelText(&dialog), L"Cannot connect.\nSelect a server to use.");

  // Nothing selected: "Connect" does nothing.
  list->clearSelection();
  QTest::mouseClick(Child<QPushButton>(&dialog, "connectButton"), Qt::LeftButton);
  EXPECT_EQ(client.CurrentServer(), 0);
  EXPECT_EQ(LabelText(&dialog), L"Cannot connect.\nSelect a server to use.");

  list->setCurrentRow(1);
  QTest::mouseClick(Child<QPushButton>(&dialog, "connectButton"), Qt::LeftButton);
  EXPECT_EQ(client.CurrentServer(), 1);
  const std::wstring failed = LabelText(&dialog);
  EXPECT_TRUE(failed.starts_with(L"Cannot connect to Dead B.\nFetchwell could not be listed\n127.0.0.1"))
      << WideToUtf8(failed);
  EXPECT_NE(failed.back(), L'\n');  // the error is trimmed
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);

  const QRect good = list->visualItemRect(list->item(2));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, good.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, good.center());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(client.CurrentServer(), 2);
  EXPECT_FALSE(dialog.isVisible());
}

// When no listed server answers, the user may type one for this run: only
// HTTPS is taken; the address joins the list and is checked like the others.
TEST_F(ServerChoice, TypedServerAddressIsHttpsOnlyAndConnects) {
  HttpClient client(std::vector<ServerEntry>{{L"Dead A", DeadUrl()}});
  CServerSelectDlg dialog(&client, L"Cannot connect.", 0);
  dialog.show();
  auto* typed = Child<QLineEdit>(&dialog, "typedServer");
  auto* list = Child<QListWidget>(&dialog, "serverList");
  const std::wstring plain = L"http" + Url().substr(5);
  typed->setText(QString::fromStdWString(plain));
  QTest::mouseClick(Child<QPushButton>(&dialog, "connectButton"), Qt::LeftButton);
  EXPECT_EQ(LabelText(&dialog), L"Cannot use this address: only https:// servers can be used: " + plain);
  EXPECT_EQ(list->count(), 1);
  EXPECT_TRUE(dialog.isVisible());

  typed->setText(QString::fromStdWString(L" " + Url().substr(8) + L" "));  // no scheme: HTTPS is meant
  QTest::mouseClick(Child<QPushButton>(&dialog, "connectButton"), Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(1)->text().toStdWString(), L"Entered   -   " + Url());
  EXPECT_EQ(client.CurrentServer(), 1);
}

// With only the settings file naming a server, the window starts against it
// and its log says where the server came from; a file it cannot understand
// is shown and nothing starts.
TEST_F(ServerChoice, SettingsFileAloneLeadsToTheMainWindow) {
  const std::string file = tmp / "fetchwell.conf";
  const fwtest::ScopedEnv config("FETCHWELL_CONFIG", file);
  fwtest::WriteFile(file, "server = " + WideToUtf8(Url()) + "\n");
  CUpdaterApp updater(ParseCommandLine({L"-no_selfupdate"}));
  std::vector<std::wstring> windows;
  OnModalWindows(
      [&](QWidget* modal) {
        windows.push_back(dynamic_cast<CServerSelectDlg*>(modal) != nullptr ? L"server choice" : L"main");
        auto* log = modal->findChild<QWidget*>(QStringLiteral("logView"));
        ASSERT_NE(log, nullptr);
        const QString text = log->property("plainText").toString();
        EXPECT_TRUE(text.contains(QString::fromStdWString(L"Server: Settings file (" + Url() + L")")))
            << text.toStdString();
        QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
      },
      [&] { EXPECT_FALSE(updater.InitInstance()); });
  EXPECT_EQ(windows, std::vector<std::wstring>{L"main"});

  fwtest::WriteFile(file, "server = " + WideToUtf8(Url()) + "\nserver = http://127.0.0.1:1/\n");
  SetNextMessageBoxAnswer(MessageAnswer::Ok);
  CUpdaterApp refused(ParseCommandLine({L"-no_selfupdate"}));
  EXPECT_FALSE(refused.InitInstance());
  const std::vector<MessageBoxRecord> boxes = TakeMessageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"The settings file cannot be used:\r\n" + Utf8ToWide(file) +
                               L", line 2: only https:// servers can be used: http://127.0.0.1:1/");
  EXPECT_EQ(boxes[0].icon, MessageIcon::Error);
}

TEST_F(ServerChoice, StartWithDeadFirstServerOffersSecondAndExitEndsWithoutTraces) {
  CUpdaterApp updater(ParseCommandLine({L"-server=" + DeadUrl() + L"," + Url(), L"-no_selfupdate"}));
  int dialogs = 0;
  OnModalWindows(
      [&](QWidget* modal) {
        ++dialogs;
        ASSERT_NE(dynamic_cast<CServerSelectDlg*>(modal), nullptr);
        EXPECT_EQ(Child<QListWidget>(modal, "serverList")->currentRow(), 1);
        const std::wstring message = LabelText(modal);
        EXPECT_TRUE(message.starts_with(L"Cannot connect to 127.0.0.1:1 (" + DeadUrl() + L").\n"))
            << WideToUtf8(message);
        EXPECT_TRUE(message.ends_with(L"\nSelect a server to use.")) << WideToUtf8(message);
        for (QWidget* window : QApplication::topLevelWidgets()) {
          if (dynamic_cast<CSplashDlg*>(window)) {
            EXPECT_FALSE(window->isVisible()) << "splash stays hidden";
          }
        }
        QTest::mouseClick(Child<QPushButton>(modal, "exitButton"), Qt::LeftButton);
      },
      [&] { EXPECT_FALSE(updater.InitInstance()); });
  EXPECT_EQ(dialogs, 1);
  EXPECT_FALSE(PathExists(GetWorkFolder()));
  EXPECT_FALSE(PathExists(Utf8ToWide(WorkRoot())));
}

TEST_F(ServerChoice, ChosenServerLeadsToTheMainWindow) {
  CUpdaterApp updater(ParseCommandLine({L"-server=" + DeadUrl() + L"," + Url(), L"-no_selfupdate"}));
  std::vector<bool> wasServerChoice;
  OnModalWindows(
      [&](QWidget* modal) {
        const bool serverChoice = dynamic_cast<CServerSelectDlg*>(modal) != nullptr;
        wasServerChoice.push_back(serverChoice);
        if (serverChoice) {
          QTest::mouseClick(Child<QPushButton>(modal, "connectButton"), Qt::LeftButton);
        } else {
          QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
        }
      },
      [&] { EXPECT_FALSE(updater.InitInstance()); });
  EXPECT_EQ(wasServerChoice, (std::vector<bool>{true, false}));
  EXPECT_FALSE(PathExists(GetWorkFolder()));
}

// A server that trickles its first answer keeps the splash up, visibly
// waiting, until the user cancels or the time limit runs out.
TEST_F(ServerChoice, TricklingFirstServerCanBeCancelledFromTheSplashAndTimesOut) {
  server.AddFault({.match = "filelistv2.php", .times = -1, .trickleBytesPerSecond = 2});
  HttpClient client({{L"Slow", Url()}});
  CSplashDlg splash;
  splash.show();

  // Cancelled from the splash after it has said that it waits.
  bool sawWaiting = false;
  QTimer clicker;
  QObject::connect(&clicker, &QTimer::timeout, [&] {
    if (splash.Status().starts_with(L"Waiting for Slow to answer (")) {
      sawWaiting = true;
      auto* cancel = Child<QPushButton>(&splash, "cancelButton");
      if (cancel->isVisible() && cancel->isEnabled()) QTest::mouseClick(cancel, Qt::LeftButton);
    }
  });
  clicker.start(50);
  std::wstring error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(CheckServerBehindSplash(client, 0, splash, std::chrono::seconds(60), error));
  clicker.stop();
  EXPECT_TRUE(sawWaiting);
  EXPECT_EQ(error, L"Cancelled by user");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(Child<QPushButton>(&splash, "cancelButton")->isVisible());

  // Left alone, it gives up at the time limit.
  EXPECT_FALSE(CheckServerBehindSplash(client, 0, splash, std::chrono::milliseconds(1500), error));
  EXPECT_EQ(error, L"No answer within 1 s");
}

// The updater package arriving slowly: the splash counts its bytes, and its
// Cancel stops the download; the self-update then goes on with the running
// updater and says so in one line. The bytes stay in the cache for next time.
TEST_F(ServerChoice, UpdaterDownloadShowsProgressAndCanBeCancelledFromTheSplash) {
  std::string package(400000, 'x');
  Publish("Fetchwell/Fetchwell_20991231.zip", package);
  server.AddFault({.match = "Fetchwell/Fetchwell_20991231.zip", .times = -1, .trickleBytesPerSecond = 40000});
  HttpClient client({{L"Local", Url()}});
  std::wstring checkError;
  ASSERT_TRUE(client.CheckServer(0, checkError)) << WideToUtf8(checkError);
  CSplashDlg splash;
  splash.show();

  std::wstring progressSeen;
  QTimer clicker;
  QObject::connect(&clicker, &QTimer::timeout, [&] {
    const std::wstring status = splash.Status();
    // Some bytes have arrived, and not all of them.
    if (!status.ends_with(L"%)") || status.ends_with(L"(0%)") || status.ends_with(L"(100%)")) return;
    progressSeen = status;
    auto* cancel = Child<QPushButton>(&splash, "cancelButton");
    if (cancel->isVisible() && cancel->isEnabled()) QTest::mouseClick(cancel, Qt::LeftButton);
  });
  clicker.start(50);
  SelfUpdateFront front;
  std::vector<std::wstring> asked;
  std::vector<std::wstring> reported;
  front.askContinue = [&](const std::wstring& error) {
    asked.push_back(error);
    return true;
  };
  front.status = [&](const std::wstring& text) { splash.SetStatus(text); };
  front.runDownload = [&](const BuildInfo& build, const DownloadFn& download) {
    return DownloadBehindSplash(splash, build, download);
  };
  front.report = [&](const std::wstring& line) { reported.push_back(line); };
  UpdaterOptions options;
  EXPECT_EQ(RunSelfUpdate(client, options, front), SelfUpdateResult::Continue);
  clicker.stop();
  // The cancel, not the download's end, finished it: the line below says so,
  // and no question about a broken package was asked. (A time bound here
  // failed under a loaded machine without anything being wrong.)
  EXPECT_TRUE(progressSeen.starts_with(L"Downloading the latest updater... (Fetchwell_20991231.zip)\n"))
      << WideToUtf8(progressSeen);
  EXPECT_TRUE(progressSeen.ends_with(L"%)")) << WideToUtf8(progressSeen);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(reported,
            std::vector<std::wstring>{L"Updater download cancelled: going on with the running updater."});
  EXPECT_FALSE(Child<QPushButton>(&splash, "cancelButton")->isVisible());
  const std::string cached = WorkRoot() + "/downloads/127.0.0.1_" + std::to_string(server.Port()) +
                             "/Fetchwell/Fetchwell_20991231.zip";
  EXPECT_GT(GetFileSize(Utf8ToWide(cached)), 0u);
  EXPECT_LT(GetFileSize(Utf8ToWide(cached)), package.size());
}

// A long status (a long server name while waiting) wraps inside the splash,
// which grows to hold it, instead of losing its end.
TEST(Splash, LongStatusWrapsWithinTheWindow) {
  CSplashDlg splash;
  splash.show();
  splash.SetStatus(L"Waiting for Norvik Updates (Europe, secondary mirror in Oslo) to answer (14 s)...");
  QApplication::processEvents();
  auto* label = Child<QLabel>(&splash, "statusText");
  EXPECT_LE(label->heightForWidth(label->width()), label->height());
  EXPECT_LE(label->geometry().bottom(), splash.height());
  EXPECT_EQ(label->toolTip(), label->text());
  EXPECT_FALSE(label->accessibleName().isEmpty());
}

}  // namespace
}  // namespace fw
