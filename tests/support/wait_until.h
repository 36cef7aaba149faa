#pragma once
// Polls a condition until it holds or the time is up, for what a test cannot
// be told of directly: a file another process writes, a process the kernel
// shows, a state another thread reaches.

#include <chrono>
#include <thread>

namespace fwtest {

// True as soon as condition() holds; false when it still does not after timeout.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(30),
               std::chrono::milliseconds pause = std::chrono::milliseconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

}  // namespace fwtest
