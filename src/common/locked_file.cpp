/*
 * Retries LockedWriteFile::Open every 20 ms until it succeeds, refuses an entry that is not a
 * plain file, or waitMs has passed; the error code is whatever the last Open set.
 */
#include <chrono>
#include <thread>

#include "common/locked_file.h"

namespace fw {

bool LockedWriteFile::OpenWaiting(const std::wstring& path, bool append, int waitMs, std::uint32_t& errorCode,
                                  bool* notAFile) {
  constexpr auto kRetry = std::chrono::milliseconds(20);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  bool refused = false;
  while (!Open(path, append, errorCode, &refused)) {
    if (notAFile != nullptr) *notAFile = refused;
    // Open is always tried once before the clock is checked, so a waitMs of zero or less still
    // gets one attempt.
    if (refused || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kRetry);
  }
  return true;
}

}  // namespace fw
