#pragma once
// JobRunner: runs one UpdateJob at a time on a worker thread of its own and
// is that job's IJobSink. Log lines and progress reports are posted to the
// GUI thread and never make the worker wait (progress at most every 100 ms,
// by the clock it is given); questions and warnings block the worker until
// the view has answered. The view learns everything through IJobView, on the
// GUI thread, and never sees the thread. Each front reaches its GUI thread
// through the IUiDispatcher it hands in; nothing here knows the toolkit.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "jobs/job_sink.h"
#include "jobs/update_job.h"
#include "runner/progress_throttle.h"
#include "runner/ui_dispatcher.h"

namespace fw {

// What a window is told of its job. Every call comes on the GUI thread.
class IJobView {
 public:
  virtual ~IJobView() = default;
  virtual void OnJobLog(const std::wstring& line) = 0;
  virtual void OnJobProgress(const JobProgress& progress) = 0;
  // A yes/no question from the job; true for yes. The worker waits meanwhile.
  virtual bool OnJobConfirm(const std::wstring& text) = 0;
  // A warning the user must dismiss. The worker waits meanwhile.
  virtual void OnJobWarning(const std::wstring& text) = 0;
  // The job has ended and its worker has been joined; the job object stays
  // readable (Job()) until the next Start.
  virtual void OnJobDone(bool success) = 0;
};

class JobRunner : public IJobSink {
 public:
  // What the worker runs for a job; its result is the job's success.
  using JobBody = std::function<bool(UpdateJob& job)>;

  // The view and the dispatcher must outlive the runner. An empty clock is
  // the steady clock.
  JobRunner(IJobView& view, IUiDispatcher& dispatcher, MonotonicClock clock);
  // Stops a job that is still running (cancel, questions answered no),
  // discarding its pending calls until its worker has ended, and joins it.
  ~JobRunner() override;
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Creates the job (replacing the previous one) and starts its worker.
  // False, with the system's reason in error, when no thread could be made;
  // nothing runs then. Only while IsRunning() is false. GUI thread.
  bool Start(const HttpClient* client, JobRequest request, const JobEnvironment& environment,
             std::wstring& error);
  // The same for a job made by the caller (its sink must be this runner),
  // with body run on the worker in place of the job's own flow.
  bool Start(std::unique_ptr<UpdateJob> job, JobBody body, std::wstring& error);

  // From Start until OnJobDone has been delivered. GUI thread.
  bool IsRunning() const { return running_; }
  // Sets the job's cancel flag, unless the job has already finished its work
  // or was asked before: true when this call asked it. GUI thread.
  bool RequestCancel();
  bool CancelRequested() const;
  // False from Start until the worker's last act; any thread.
  bool WorkerFinished() const { return workerFinished_.load(); }
  // The running or last job; null before the first Start.
  const UpdateJob* Job() const { return job_.get(); }

  // IJobSink, called by the job on its worker thread.
  void OnLog(const std::wstring& line) override;
  void OnProgress(std::int32_t step, std::int32_t stepCount, const std::wstring& text,
                  std::uint64_t bytesDone, std::uint64_t bytesTotal) override;
  bool AskYesNo(JobQuestion question, const std::wstring& text) override;
  void ShowWarning(const std::wstring& text) override;

 private:
  void Finish(bool success);  // GUI thread, once per job

  IJobView& view_;
  IUiDispatcher& dispatcher_;
  MonotonicClock clock_;
  std::unique_ptr<UpdateJob> job_;
  std::unique_ptr<std::thread> worker_;
  bool running_ = false;
  // Which progress reports are passed on; the worker's alone.
  ProgressThrottle throttle_;
  // Set while the runner is being destroyed: the worker's questions then
  // answer at once instead of waiting for a GUI thread that waits for it.
  std::atomic<bool> closing_{false};
  std::atomic<bool> workerFinished_{true};
};

}  // namespace fw
