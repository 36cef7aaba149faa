#include "choice/progress_meter.h"

#include <algorithm>
#include <cmath>

#include "common/text.h"

namespace fw {
namespace {

// The window's rule: totals of 64 KiB and more are byte counts of a
// transfer, smaller ones counts of entries or small files.
constexpr std::uint64_t kByteTotal = 65536;
// The first moments of a transfer (connecting, a first burst) say little about its speed.
constexpr std::uint64_t kSpeedAfterMs = 300;

}  // namespace

ProgressReading ProgressMeter::Read(const JobProgress& progress, std::uint64_t nowMs) {
  // A new item starts with a step, when the total changes or when the count
  // goes back (a retry starts the transfer's figures afresh). A resumed
  // download's first report carries the bytes already on disk: only bytes
  // that arrive from there on count towards the speed.
  if (progress.step != step_ || progress.bytesTotal != total_ || progress.bytesDone < lastDone_) {
    step_ = progress.step;
    total_ = progress.bytesTotal;
    startDone_ = progress.bytesDone;
    startMs_ = nowMs;
  }
  lastDone_ = progress.bytesDone;

  ProgressReading reading;
  reading.text = FormatText(L"[%d/%d] %s", progress.step, progress.stepCount, progress.text);
  // Bytes without a total come only from a transfer whose server gave no length.
  const bool unknownSize = progress.bytesTotal == 0 && progress.bytesDone > 0;
  const bool transfer = progress.bytesTotal >= kByteTotal || unknownSize;
  const std::uint64_t elapsedMs = nowMs - startMs_;
  if (transfer && elapsedMs > kSpeedAfterMs && progress.bytesDone > startDone_) {
    const double seconds = static_cast<double>(elapsedMs) / 1000.0;
    reading.bytesPerSecond = static_cast<double>(progress.bytesDone - startDone_) / seconds;
    reading.speed = FormatSpeed(progress.bytesDone - startDone_, seconds);
  }
  if (progress.bytesTotal == 0) {
    if (!reading.speed.empty()) reading.text += L"  (" + reading.speed + L")";
    return reading;
  }

  const std::uint64_t done = std::min(progress.bytesDone, progress.bytesTotal);
  reading.percent = static_cast<int>(done * 100 / progress.bytesTotal);
  reading.text += FormatText(L"  %d%%", *reading.percent);
  if (!transfer) {
    reading.text += FormatText(L"  (%llu/%llu)", progress.bytesDone, progress.bytesTotal);
    return reading;
  }
  reading.text += L"  " + FormatSize(progress.bytesDone) + L" / " + FormatSize(progress.bytesTotal);
  if (!reading.bytesPerSecond) return reading;
  reading.text += L"  " + reading.speed;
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
