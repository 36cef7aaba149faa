#pragma once
// Turns a job's progress reports into what a terminal's progress line, a
// program's progress object and the window's progress text show: the
// percentage of the current item, the amounts, and for transfers the speed
// (of this transfer's own bytes) and the time left. The job reports only
// its step, text and counts; every front takes speed and time left from
// here. Pure apart from the clock it is given; one thread at a time.

#include <cstdint>
#include <optional>
#include <string>

#include "jobs/job_sink.h"

namespace fw {

struct ProgressReading {
  std::wstring text;           // "[2/5] Download application  43%  20.5 MB / 47.8 MB  5.1 MB/s  0:05 left"
  std::optional<int> percent;  // of the current item; none while its total is unknown
  std::optional<double> bytesPerSecond;  // transfers only, once more than 0.3 s have passed
  std::wstring speed;                    // bytesPerSecond as text, "5.1 MB/s"; empty without it
  std::optional<double> secondsLeft;     // with a speed above 0 and a known total
};

class ProgressMeter {
 public:
  // nowMs: a monotonic clock in milliseconds.
  ProgressReading Read(const JobProgress& progress, std::uint64_t nowMs);

 private:
  std::int32_t step_ = -1;
  std::uint64_t total_ = 0;
  std::uint64_t lastDone_ = 0;
  std::uint64_t startDone_ = 0;
  std::uint64_t startMs_ = 0;
};

// "0:05", "12:34", "1:02:03".
std::wstring FormatDuration(double seconds);

}  // namespace fw
