#include "cli/command_control.h"

#include "jobs/update_job.h"

namespace fw {

bool CommandControl::RequestStop() {
  const std::lock_guard lock(mutex_);
  stopRequested_ = true;
  if (job_ != nullptr) job_->cancelRequested.exchange(true);
  return jobStarted_;
}

bool CommandControl::BeginJob(UpdateJob& job) {
  const std::lock_guard lock(mutex_);
  if (stopRequested_) return false;
  job_ = &job;
  jobStarted_ = true;
  return true;
}

void CommandControl::EndJob() {
  const std::lock_guard lock(mutex_);
  job_ = nullptr;
}

}  // namespace fw
