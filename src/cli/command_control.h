#pragma once
// What the thread that runs a command and the main thread, which waits for
// stop requests, share: whether a stop was requested, and the job that is
// running, if any, so that a stop reaches it through its own cancel path.

#include <mutex>
#include <optional>

namespace fw {

class UpdateJob;

class CommandControl {
 public:
  // Main thread. True when a job is running and has been asked to cancel (or
  // had been already); false when no job has started yet, so nothing has
  // been changed and the program may simply end.
  bool RequestStop();
  // Command thread: runs the job on this thread, where a stop reaches it
  // through its cancel flag. Nothing when a stop came first and the job did
  // not run; else whether it succeeded.
  std::optional<bool> RunJob(UpdateJob& job);

 private:
  std::mutex mutex_;
  bool stopRequested_ = false;
  bool jobStarted_ = false;
  UpdateJob* job_ = nullptr;
};

}  // namespace fw
