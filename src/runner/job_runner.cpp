#include "runner/job_runner.h"

#include <chrono>
#include <system_error>

#include "common/text.h"

namespace fw {

JobRunner::JobRunner(IJobView& view, IUiDispatcher& dispatcher, MonotonicClock clock)
    : view_(view), dispatcher_(dispatcher), clock_(std::move(clock)) {}

JobRunner::~JobRunner() {
  if (!worker_) return;
  // Only an abnormal end gets here with a job still running: stop it, and
  // keep discarding its pending calls (which releases a blocked question)
  // until it has ended.
  closing_ = true;
  if (job_) job_->cancelRequested.exchange(true);
  while (!workerFinished_) {
    dispatcher_.DiscardPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  worker_->join();
  dispatcher_.DiscardPending();
}

bool JobRunner::Start(const HttpClient* client, JobRequest request, const JobEnvironment& environment,
                      std::wstring& error) {
  if (running_) {
    error = L"A job is already running";
    return false;
  }
  auto job = std::make_unique<UpdateJob>(client, std::move(request), this);
  job->environment = environment;
  return Start(std::move(job), {}, error);
}

bool JobRunner::Start(std::unique_ptr<UpdateJob> job, JobBody body, std::wstring& error) {
  if (running_) {
    error = L"A job is already running";
    return false;
  }
  // The previous job (if any) has ended: its worker was joined in Finish.
  job_ = std::move(job);
  workerFinished_ = false;
  running_ = true;
  try {
    UpdateJob* running = job_.get();
    worker_ = std::make_unique<std::thread>([this, running, body = std::move(body)] {
      const auto done = [this](bool success) { dispatcher_.Post([this, success] { Finish(success); }); };
      if (body) {
        bool success = false;
        try {
          success = body(*running);
        } catch (...) {
          success = false;
        }
        done(success);
      } else {
        JobWorkerProc(*running, done);
      }
      workerFinished_ = true;
    });
  } catch (const std::system_error& failure) {
    workerFinished_ = true;
    running_ = false;
    error = Utf8ToWide(failure.what());
    return false;
  }
  return true;
}

bool JobRunner::RequestCancel() {
  // A job that has done its work has nothing left to cancel, even when its
  // end has not reached the view yet.
  if (!running_ || !job_ || workerFinished_.load() || job_->cancelRequested.load()) return false;
  return !job_->cancelRequested.exchange(true);
}

bool JobRunner::CancelRequested() const { return job_ && job_->cancelRequested.load(); }

void JobRunner::Finish(bool success) {
  if (worker_) {
    worker_->join();
    worker_.reset();
  }
  running_ = false;
  view_.OnJobDone(success);
}

void JobRunner::OnLog(const std::wstring& line) {
  dispatcher_.Post([this, line] { view_.OnJobLog(line); });
}

void JobRunner::OnProgress(std::int32_t step, std::int32_t stepCount, const std::wstring& text,
                           std::uint64_t bytesDone, std::uint64_t bytesTotal) {
  const std::uint64_t now = clock_ ? clock_() : SteadyNowMs();
  if (!throttle_.Pass(now, bytesDone, bytesTotal)) return;
  JobProgress progress{step, stepCount, text, bytesDone, bytesTotal};
  dispatcher_.Post([this, progress] { view_.OnJobProgress(progress); });
}

bool JobRunner::AskYesNo(JobQuestion /*question*/, const std::wstring& text) {
  if (closing_) return false;
  bool yes = false;
  dispatcher_.Send([this, &text, &yes] { yes = view_.OnJobConfirm(text); });
  return yes;
}

void JobRunner::ShowWarning(const std::wstring& text) {
  if (closing_) return;
  dispatcher_.Send([this, &text] { view_.OnJobWarning(text); });
}

}  // namespace fw
