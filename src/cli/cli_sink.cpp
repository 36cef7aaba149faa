/*
 * Adapts the job's sink calls to CliOutput: log lines pass straight through, progress is timed by
 * the injected clock or the steady clock and filtered by the throttle, and each yes/no question is
 * answered from the fixed command-line answers, reported, then returned at once.
 */
#include "cli/cli_sink.h"

namespace fw {

CliJobSink::CliJobSink(CliOutput& output, QuestionAnswers answers, std::function<std::uint64_t()> nowMs)
    : output_(output), answers_(answers), nowMs_(std::move(nowMs)) {}

void CliJobSink::OnLog(const std::wstring& line) { output_.Log(line); }

void CliJobSink::OnProgress(std::int32_t step, std::int32_t stepCount, const std::wstring& text,
                            std::uint64_t bytesDone, std::uint64_t bytesTotal) {
  const std::uint64_t now = nowMs_ ? nowMs_() : SteadyNowMs();
  if (!throttle_.Pass(now, bytesDone, bytesTotal)) return;
  output_.Progress(JobProgress{step, stepCount, text, bytesDone, bytesTotal}, now);
}

bool CliJobSink::AskYesNo(JobQuestion question, const std::wstring& text) {
  const bool answer =
      question == JobQuestion::ForceClose ? answers_.forceClose : answers_.continueWithoutBackup;
  output_.Question(QuestionId(question), FlagFor(question), text, answer);
  return answer;
}

void CliJobSink::ShowWarning(const std::wstring& text) { output_.Warning(text); }

}  // namespace fw
