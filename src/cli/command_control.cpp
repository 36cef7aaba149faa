/*
 * Pairs a stop request with the job run: both sides take the mutex, so a stop either comes before
 * RunJob publishes the job, which then never runs, or sets that job's cancel flag.
 */
#include "cli/command_control.h"

#include "jobs/update_job.h"

namespace fw {

bool CommandControl::RequestStop() {
  const std::lock_guard lock(mutex_);
  stopRequested_ = true;
  if (job_ != nullptr) job_->cancelRequested.exchange(true);
  return jobStarted_;
}

std::optional<bool> CommandControl::RunJob(UpdateJob& job) {
  {
    const std::lock_guard lock(mutex_);
    if (stopRequested_) return std::nullopt;
    job_ = &job;
    jobStarted_ = true;
  }
  bool succeeded = false;
  JobWorkerProc(job, [&succeeded](bool success) { succeeded = success; });
  const std::lock_guard lock(mutex_);
  // Cleared so a later stop no longer touches the finished job; jobStarted_ stays true.
  job_ = nullptr;
  return succeeded;
}

}  // namespace fw
