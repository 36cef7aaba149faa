#include "cli/cli_sink.h"

#include <chrono>

namespace fw {

CliJobSink::CliJobSink(CliOutput& output, QuestionAnswers answers, std::function<std::uint64_t()> nowMs)
    : output_(output), answers_(answers), nowMs_(std::move(nowMs)) {}

std::uint64_t CliJobSink::NowMs() const {
  if (nowMs_) return nowMs_();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

void CliJobSink::OnLog(const std::wstring& line) { output_.Log(line); }

void CliJobSink::OnProgress(std::int32_t step, std::int32_t stepCount, const std::wstring& text,
                            std::uint64_t bytesDone, std::uint64_t bytesTotal) {
  const std::uint64_t now = NowMs();
  const bool inBetween = bytesDone != 0 && (bytesTotal == 0 || bytesDone < bytesTotal);
  if (inBetween && delivered_ && now - lastProgressMs_ < 100) return;
  delivered_ = true;
  lastProgressMs_ = now;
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
