// Fetchwell for whole-program tests: the same program, except that
// FETCHWELL_TEST_MESSAGE_ANSWERS lists the answers ("yes", "no", "ok",
// comma-separated) for the boxes to come, and every box is written to
// standard error so the test can read it. Never shipped: the real program
// must not answer a box its user has not seen.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/fetchwell_main.h"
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

}  // namespace

int main(int argc, char** argv) {
  const bool answering = PrepareTestAnswers();
  const int exitCode = fw::RunFetchwell(argc, argv);
  if (answering) ReportMessageBoxes();
  return exitCode;
}
