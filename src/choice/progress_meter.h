#pragma once
// Turns a job's progress reports into what a terminal's progress line, a
// program's progress object and the window's progress text show: the
// percentage of the current item, the amounts, and for transfers the speed
// (of this transfer's own bytes) and the time left. Pure apart from the clock
// it is given; one thread at a time.

#include <cstdint>
#include <optional>
#include <string>

#include "jobs/job_sink.h"

namespace fw {

struct ProgressReading {
  std::wstring text;           // "[2/5] Download application  43%  20.5 MB / 47.8 MB  5.1 MB/s  0:05 left"
  std::optional<int> percent;  // of the current item; none while its total is unknown
  std::optional<double> bytesPerSecond;  // transfers only, once 0.3 s have passed
  std::optional<double> secondsLeft;     // with a speed above 0
};

class ProgressMeter {
 public:
  // nowMs: a monotonic clock in milliseconds.
  ProgressReading Read(const JobProgress& progress, std::uint64_t nowMs);

 private:
  std::int32_t step_ = -1;
  std::wstring stepName_;  // the step's own name, without the job's speed suffix
  std::uint64_t total_ = 0;
  std::uint64_t lastDone_ = 0;
  std::uint64_t startDone_ = 0;
  std::uint64_t startMs_ = 0;
};

// "0:05", "12:34", "1:02:03".
std::wstring FormatDuration(double seconds);

}  // namespace fw
