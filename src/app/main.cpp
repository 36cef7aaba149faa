// Fetchwell's entry point: options are read from argv before QApplication
// takes its own options out of it; then start-up runs to its end.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/options.h"
#include "app/updater_app.h"
#include "common/text.h"
#include "ui/message_box.h"

namespace {

// Test seam for whole-program tests: FETCHWELL_TEST_MESSAGE_ANSWERS lists the
// answers ("yes", "no", "ok", comma-separated) for the boxes to come; each box
// answered this way is written to standard error so the test can read it.
bool PrepareTestAnswers() {
  const char* answers = std::getenv("FETCHWELL_TEST_MESSAGE_ANSWERS");
  if (!answers || !*answers) return false;
  std::string list = answers;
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

void ReportTestAnswers() {
  for (const fw::MessageBoxRecord& box : fw::TakeMessageBoxRecords()) {
    std::fprintf(stderr, "message box [%s] %s\n", fw::WideToUtf8(box.caption).c_str(),
                 fw::WideToUtf8(box.text).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  fw::UpdaterOptions options = fw::ParseCommandLine(argc, argv);
  QApplication application(argc, argv);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/fetchwell/fetchwell.png")));
  const bool testAnswers = PrepareTestAnswers();

  fw::CUpdaterApp updater(std::move(options));
  updater.InitInstance();
  if (testAnswers) ReportTestAnswers();
  return 0;
}
