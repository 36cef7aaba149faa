#include "choice/progress_meter.h"

#include <algorithm>
#include <cmath>

#include "common/text.h"

namespace fw {
namespace {

// The window's rule: totals of 64 KiB and more are byte counts of a
// transfer, smaller ones counts of entries or small files.
constexpr std::uint64_t kByteTotal = 65536;
constexpr std::uint64_t kSpeedAfterMs = 300;

}  // namespace

ProgressReading ProgressMeter::Read(const JobProgress& progress, std::uint64_t nowMs) {
  if (progress.step != step_) {
    step_ = progress.step;
    stepName_ = progress.text;
  }
  // A new item starts when the total changes or the count goes back.
  if (progress.bytesTotal != total_ || progress.bytesDone < lastDone_) {
    total_ = progress.bytesTotal;
    startDone_ = progress.bytesDone;
    startMs_ = nowMs;
  }
  lastDone_ = progress.bytesDone;

  ProgressReading reading;
  const bool transfer = progress.bytesTotal >= kByteTotal;
  // The job adds its own average speed to a transfer's text; the meter shows its own figures instead.
  reading.text =
      FormatText(L"[%d/%d] %s", progress.step, progress.stepCount, transfer ? stepName_ : progress.text);
  if (progress.bytesTotal == 0) return reading;

  const std::uint64_t done = std::min(progress.bytesDone, progress.bytesTotal);
  reading.percent = static_cast<int>(done * 100 / progress.bytesTotal);
  reading.text += FormatText(L"  %d%%", *reading.percent);
  if (!transfer) {
    reading.text += FormatText(L"  (%llu/%llu)", progress.bytesDone, progress.bytesTotal);
    return reading;
  }
  reading.text += L"  " + FormatSize(progress.bytesDone) + L" / " + FormatSize(progress.bytesTotal);
  const std::uint64_t elapsedMs = nowMs - startMs_;
  if (elapsedMs < kSpeedAfterMs || progress.bytesDone <= startDone_) return reading;
  const double seconds = static_cast<double>(elapsedMs) / 1000.0;
  reading.bytesPerSecond = static_cast<double>(progress.bytesDone - startDone_) / seconds;
  reading.text += L"  " + FormatSpeed(progress.bytesDone - startDone_, seconds);
  reading.secondsLeft = static_cast<double>(progress.bytesTotal - done) / *reading.bytesPerSecond;
  reading.text += L"  " + FormatDuration(*reading.secondsLeft) + L" left";
  return reading;
}

std::wstring FormatDuration(double seconds) {
  const auto total = static_cast<long long>(std::ceil(std::max(0.0, seconds)));
  const long long hours = total / 3600;
  const long long minutes = total / 60 % 60;
  const long long rest = total % 60;
  if (hours > 0) return FormatText(L"%lld:%02lld:%02lld", hours, minutes, rest);
  return FormatText(L"%lld:%02lld", minutes, rest);
}

}  // namespace fw
