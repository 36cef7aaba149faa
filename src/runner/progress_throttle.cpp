/*
 * Only a report partway through a transfer can be dropped, and only when one passed under 100 ms
 * earlier.
 */
#include "runner/progress_throttle.h"

#include <chrono>

namespace fw {

std::uint64_t SteadyNowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

bool ProgressThrottle::Pass(std::uint64_t nowMs, std::uint64_t bytesDone, std::uint64_t bytesTotal) {
  const bool inBetween = bytesDone != 0 && (bytesTotal == 0 || bytesDone < bytesTotal);
  // With the last report passed at 100 ms, 5 of 10 bytes at 150 ms is dropped, but 10 of 10
  // passes.
  if (inBetween && anyPassed_ && nowMs - lastPassedMs_ < kIntervalMs) return false;
  anyPassed_ = true;
  lastPassedMs_ = nowMs;
  return true;
}

}  // namespace fw
