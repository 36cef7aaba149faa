#pragma once
// The job's sink in the command-line tool: log lines and progress go to the
// output at once, and every question is answered from the command line
// without waiting. Called on the job's worker thread.

#include <cstdint>
#include <functional>

#include "cli/cli_output.h"
#include "jobs/job_sink.h"
#include "runner/progress_throttle.h"

namespace fw {

// The command line's answers to the job's questions; no flag, no.
struct QuestionAnswers {
  bool forceClose = false;             // --force-close
  bool continueWithoutBackup = false;  // --continue-without-backup
};

class CliJobSink final : public IJobSink {
 public:
  // output is not owned. nowMs: a monotonic clock in milliseconds; empty: the steady clock.
  CliJobSink(CliOutput& output, QuestionAnswers answers, std::function<std::uint64_t()> nowMs = {});

  void OnLog(const std::wstring& line) override;
  // At most one report per 100 ms reaches the output, except a step's first
  // and one that completes a known total, as in the window.
  void OnProgress(std::int32_t step, std::int32_t stepCount, const std::wstring& text,
                  std::uint64_t bytesDone, std::uint64_t bytesTotal) override;
  bool AskYesNo(JobQuestion question, const std::wstring& text) override;
  // Shown without waiting: nobody is there to dismiss it.
  void ShowWarning(const std::wstring& text) override;

 private:
  CliOutput& output_;
  QuestionAnswers answers_;
  std::function<std::uint64_t()> nowMs_;
  ProgressThrottle throttle_;
};

}  // namespace fw
