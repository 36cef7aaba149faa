#pragma once
// The system's requests to stop (SIGINT from Ctrl+C, SIGTERM from a service
// manager or kill), taken as requests to cancel: the program decides when
// and how it ends, so that a job can clean up after itself.

#include <chrono>

namespace fw {

class StopSignals {
 public:
  // Holds back the stop requests in the calling thread and in every thread
  // it starts afterwards; construct it before any other thread exists.
  StopSignals();
  // Drops requests still pending and lets them through again.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits up to `timeout` for a stop request; true when one arrived.
  bool Wait(std::chrono::milliseconds timeout);
};

// How the help names the requests: "SIGINT (Ctrl+C) or SIGTERM" here,
// the console's own events on Windows.
const char* StopRequestNames();

// Writing to a closed pipe (`fetchwell-cli ... | head`) must not end the
// program halfway through a job: the write fails instead.
void IgnoreBrokenPipe();

}  // namespace fw
