// Fetchwell for whole-program tests: the same program, except that
// FETCHWELL_TEST_MESSAGE_ANSWERS lists the answers ("yes", "no", "ok",
// comma-separated) for the boxes to come, and every box is written to
// standard error so the test can read it; with FETCHWELL_TEST_SERVER_CHOICE
// set to "connect", the server choice is written there too (its message and
// lines, the selected one marked) and its Connect button pressed once.
// Never shipped: the real program must not answer a window its user has not seen.
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/fetchwell_main.h"
#include "app/main_window.h"
#include "common/text.h"
#include "ui/message_box.h"

namespace {

bool PrepareTestAnswers() {
  const char* answers = std::getenv("FETCHWELL_TEST_MESSAGE_ANSWERS");
  if (!answers || !*answers) return false;
  const std::string list = answers;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string answer = list.substr(start, end - start);
    if (answer == "yes") fw::SetNextMessageBoxAnswer(fw::MessageAnswer::Yes);
    if (answer == "no") fw::SetNextMessageBoxAnswer(fw::MessageAnswer::No);
    if (answer == "ok") fw::SetNextMessageBoxAnswer(fw::MessageAnswer::Ok);
    start = end + 1;
  }
  return true;
}

void ReportMessageBoxes() {
  for (const fw::MessageBoxRecord& box : fw::TakeMessageBoxRecords()) {
    std::fprintf(stderr, "message box [%s] %s\n", fw::WideToUtf8(box.caption).c_str(),
                 fw::WideToUtf8(box.text).c_str());
  }
}

// Presses Connect on the first server choice that is shown.
class ServerChoiceConnector : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (!pressed_ && dialog && event->type() == QEvent::Show) {
      auto* list = dialog->findChild<QListWidget*>(QStringLiteral("serverList"));
      auto* connect = dialog->findChild<QPushButton*>(QStringLiteral("connectButton"));
      if (list && connect) {
        pressed_ = true;
        // Once the dialog runs its own loop, as a user's click would come.
        QMetaObject::invokeMethod(
            dialog, [dialog, list, connect] { Connect(dialog, list, connect); }, Qt::QueuedConnection);
      }
    }
    return false;
  }

 private:
  static void Connect(QDialog* dialog, QListWidget* list, QPushButton* connect) {
    const auto* message = dialog->findChild<QLabel*>(QStringLiteral("messageText"));
    std::fprintf(
        stderr, "server choice [%s] %s\n", dialog->windowTitle().toUtf8().constData(),
        message ? message->text().replace(QLatin1Char('\n'), QLatin1Char('|')).toUtf8().constData() : "");
    for (int row = 0; row < list->count(); ++row) {
      std::fprintf(stderr, "server choice line %d%s: %s\n", row,
                   row == list->currentRow() ? " (selected)" : "",
                   list->item(row)->text().toUtf8().constData());
    }
    connect->click();
  }

  bool pressed_ = false;
};

void InstallServerChoiceConnector() {
  ServerChoiceConnector* connector = new ServerChoiceConnector(qApp);
  qApp->installEventFilter(connector);
}

bool WantsServerChoiceConnected() {
  const char* choice = std::getenv("FETCHWELL_TEST_SERVER_CHOICE");
  return choice && std::string(choice) == "connect";
}

}  // namespace

int main(int argc, char** argv) {
  const bool answering = PrepareTestAnswers();
  // Runs inside the QApplication constructor, before start-up checks a server.
  if (WantsServerChoiceConnected()) {
    // The connector answers the server choice, so it is shown as on a screen.
    fw::TreatWindowsAsSeen();
    qAddPreRoutine(InstallServerChoiceConnector);
  }
  const int exitCode = fw::RunFetchwell(argc, argv);
  if (answering) ReportMessageBoxes();
  return exitCode;
}
