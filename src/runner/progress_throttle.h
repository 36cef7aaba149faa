#pragma once
// Which progress reports reach the user: every step start and every
// completed total, the rest at most every 100 ms. Shared by the window's job
// runner and the command-line tool's sink, so both show the same reports.

#include <cstdint>
#include <functional>

namespace fw {

// Monotonic milliseconds.
using MonotonicClock = std::function<std::uint64_t()>;

// The steady clock in milliseconds; what an empty MonotonicClock stands for.
std::uint64_t SteadyNowMs();

class ProgressThrottle {
 public:
  static constexpr std::uint64_t kIntervalMs = 100;

  // True when the report (bytesDone of bytesTotal, at nowMs) is to be passed
  // on; it then counts as the last one passed.
  bool Pass(std::uint64_t nowMs, std::uint64_t bytesDone, std::uint64_t bytesTotal);

 private:
  bool anyPassed_ = false;
  std::uint64_t lastPassedMs_ = 0;
};

}  // namespace fw
