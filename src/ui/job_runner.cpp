#include "ui/job_runner.h"

#include <QCoreApplication>
#include <QEvent>
#include <chrono>
#include <system_error>

#include "common/text.h"

namespace fw {
namespace {

constexpr std::uint64_t kProgressIntervalMs = 100;

}  // namespace

JobRunner::JobRunner(IJobView& view, MonotonicClock clock, QObject* parent)
    : QObject(parent), view_(view), clock_(std::move(clock)) {}

JobRunner::~JobRunner() {
  if (!worker_) return;
  // Only an abnormal end gets here with a job still running: stop it, and
  // keep discarding its queued calls (which releases a blocked question)
  // until it has ended.
  closing_ = true;
  if (job_) job_->cancelRequested.exchange(true);
  while (!workerFinished_) {
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  worker_->join();
  QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

std::uint64_t JobRunner::NowMs() const {
  if (clock_) return clock_();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

bool JobRunner::Start(const HttpClient* client, JobRequest request, const JobEnvironment& environment,
                      std::wstring& error) {
  if (running_) {
    error = L"A job is already running";
    return false;
  }
  // The previous job (if any) has ended: its worker was joined in Finish.
  job_ = std::make_unique<UpdateJob>(client, std::move(request), this);
  job_->environment = environment;
  workerFinished_ = false;
  running_ = true;
  try {
    UpdateJob* job = job_.get();
    worker_ = std::make_unique<std::thread>([this, job] {
      JobWorkerProc(*job, [this](bool success) {
        QMetaObject::invokeMethod(
            this, [this, success] { Finish(success); }, Qt::QueuedConnection);
      });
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
  QMetaObject::invokeMethod(
      this, [this, line] { view_.OnJobLog(line); }, Qt::QueuedConnection);
}

void JobRunner::OnProgress(std::int32_t step, std::int32_t stepCount, const std::wstring& text,
                           std::uint64_t bytesDone, std::uint64_t bytesTotal) {
  const std::uint64_t now = NowMs();
  // Every step start and every completed total gets through; the rest at most every 100 ms.
  const bool inBetween = bytesDone != 0 && (bytesTotal == 0 || bytesDone < bytesTotal);
  if (inBetween && anyProgressPassed_ && now - lastProgressMs_ < kProgressIntervalMs) return;
  lastProgressMs_ = now;
  anyProgressPassed_ = true;
  JobProgress progress{step, stepCount, text, bytesDone, bytesTotal};
  QMetaObject::invokeMethod(
      this, [this, progress] { view_.OnJobProgress(progress); }, Qt::QueuedConnection);
}

bool JobRunner::AskYesNo(JobQuestion /*question*/, const std::wstring& text) {
  if (closing_) return false;
  bool yes = false;
  QMetaObject::invokeMethod(
      this, [this, &text, &yes] { yes = view_.OnJobConfirm(text); }, Qt::BlockingQueuedConnection);
  return yes;
}

void JobRunner::ShowWarning(const std::wstring& text) {
  if (closing_) return;
  QMetaObject::invokeMethod(
      this, [this, &text] { view_.OnJobWarning(text); }, Qt::BlockingQueuedConnection);
}

}  // namespace fw
