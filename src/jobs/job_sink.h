#pragma once
// How a running job reports to whoever shows it. The job never touches a
// window; everything the user sees of it goes through IJobSink.

#include <cstdint>
#include <string>

namespace fw {

// One progress report, the arguments of IJobSink::OnProgress in order.
// bytesDone/bytesTotal carry bytes during a transfer, entries during an
// extraction, and are both 0 at the start of a step and during a backup.
// bytesTotal 0 means the total is not known.
struct JobProgress {
  std::int32_t step = 0;
  std::int32_t stepCount = 0;
  std::wstring text;
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;
};

// The questions a job may ask, so that a sink without a person in front of
// it (the command-line tool) can answer each from its own setting.
enum class JobQuestion {
  ForceClose,             // the product did not close when asked
  ContinueWithoutBackup,  // the backup failed
};

// Every method is called on the job's worker thread only.
class IJobSink {
 public:
  virtual ~IJobSink() = default;

  // One finished log line. Must return at once (queue it; never wait for the GUI).
  virtual void OnLog(const std::wstring& line) = 0;
  // Progress of the current step. Must return at once. A sink may drop a report
  // that arrives less than 100 ms after the last one it delivered, but never one
  // with bytesDone 0 nor one that completes a known total.
  virtual void OnProgress(std::int32_t step, std::int32_t stepCount, const std::wstring& text,
                          std::uint64_t bytesDone, std::uint64_t bytesTotal) = 0;
  // Asks a yes/no question and blocks the worker until the user answers; true for yes.
  virtual bool AskYesNo(JobQuestion question, const std::wstring& text) = 0;
  // Shows a warning and blocks the worker until the user has dismissed it.
  virtual void ShowWarning(const std::wstring& text) = 0;
};

}  // namespace fw
