// The job runner without a toolkit: a queue stands in for the GUI thread,
// drained by the test, so each case decides when the "GUI" runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runner/job_runner.h"
#include "support/wait_until.h"

namespace fw {
namespace {

using namespace std::chrono_literals;

// Posted and sent calls wait in one queue until the test runs or drops them.
class QueueDispatcher final : public IUiDispatcher {
 public:
  void Post(std::function<void()> fn) override {
    const std::lock_guard lock(mutex_);
    queue_.push_back(Call{std::move(fn), nullptr});
    changed_.notify_all();
  }
  void Send(std::function<void()> fn) override {
    auto released = std::make_shared<bool>(false);
    std::unique_lock lock(mutex_);
    queue_.push_back(Call{std::move(fn), released});
    changed_.notify_all();
    changed_.wait(lock, [&] { return *released; });
  }
  void DiscardPending() override {
    const std::lock_guard lock(mutex_);
    for (Call& call : queue_) {
      if (call.released) *call.released = true;
    }
    queue_.clear();
    changed_.notify_all();
  }

  // Waits (up to 10 s) until at least count calls are queued.
  bool WaitForCalls(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return queue_.size() >= count; });
  }
  std::size_t Pending() {
    const std::lock_guard lock(mutex_);
    return queue_.size();
  }
  // Runs every queued call on this thread, as the GUI thread would.
  void RunPending() {
    std::deque<Call> calls;
    {
      const std::lock_guard lock(mutex_);
      calls.swap(queue_);
    }
    for (Call& call : calls) {
      call.fn();
      if (call.released) {
        const std::lock_guard lock(mutex_);
        *call.released = true;
        changed_.notify_all();
      }
    }
  }

 private:
  struct Call {
    std::function<void()> fn;
    std::shared_ptr<bool> released;  // set when a waiting Send may return
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Call> queue_;
};

struct RecordingView final : IJobView {
  void OnJobLog(const std::wstring& line) override { logs.push_back(line); }
  void OnJobProgress(const JobProgress& progress) override { progress_.push_back(progress); }
  bool OnJobConfirm(const std::wstring& text) override {
    questions.push_back(text);
    return answer;
  }
  void OnJobWarning(const std::wstring& text) override { warnings.push_back(text); }
  void OnJobDone(bool success) override { done.push_back(success); }

  bool answer = true;
  std::vector<std::wstring> logs;
  std::vector<JobProgress> progress_;
  std::vector<std::wstring> questions;
  std::vector<std::wstring> warnings;
  std::vector<bool> done;
};

std::unique_ptr<UpdateJob> MakeJob(JobRunner& runner) {
  return std::make_unique<UpdateJob>(nullptr, JobRequest{}, &runner);
}

TEST(JobRunnerCore, QuestionsAndWarningsBlockTheWorkerUntilTheGuiAnswers) {
  QueueDispatcher gui;
  RecordingView view;
  JobRunner runner(view, gui, {});
  std::atomic<int> stage{0};
  std::wstring error;
  ASSERT_TRUE(runner.Start(
      MakeJob(runner),
      [&stage](UpdateJob& job) {
        job.sink->OnLog(L"before");
        job.sink->ShowWarning(L"careful");
        stage = 1;
        const bool yes = job.sink->AskYesNo(JobQuestion::ForceClose, L"close it?");
        stage = 2;
        return yes;
      },
      error));

  // The log line does not wait; the warning does, until the GUI runs it.
  ASSERT_TRUE(gui.WaitForCalls(2));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(stage.load(), 0);
  EXPECT_FALSE(runner.WorkerFinished());
  gui.RunPending();
  EXPECT_EQ(view.logs, std::vector<std::wstring>{L"before"});
  EXPECT_EQ(view.warnings, std::vector<std::wstring>{L"careful"});

  ASSERT_TRUE(gui.WaitForCalls(1));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(stage.load(), 1);
  view.answer = false;
  gui.RunPending();
  EXPECT_EQ(view.questions, std::vector<std::wstring>{L"close it?"});

  // The end comes as one more call, after which the runner is idle again.
  ASSERT_TRUE(gui.WaitForCalls(1));
  EXPECT_TRUE(runner.IsRunning());
  gui.RunPending();
  EXPECT_EQ(stage.load(), 2);
  EXPECT_EQ(view.done, std::vector<bool>{false});
  EXPECT_FALSE(runner.IsRunning());
  EXPECT_TRUE(runner.WorkerFinished());
}

TEST(JobRunnerCore, ProgressIsThrottledByTheInjectedClock) {
  struct Report {
    std::uint64_t nowMs;
    std::uint64_t done;
    std::uint64_t total;
    bool passed;
  };
  const Report reports[] = {
      {1000, 0, 100, true},    // the first always
      {1010, 10, 100, false},  // in between, 10 ms later
      {1050, 0, 100, true},    // a step's start
      {1060, 100, 100, true},  // a completed total
      {1070, 20, 100, false},  // 10 ms after the last passed
      {1159, 30, 100, false},  // 99 ms
      {1160, 40, 100, true},   // 100 ms
      {1200, 50, 0, false},    // unknown total, in between
      {1260, 60, 0, true},
  };
  QueueDispatcher gui;
  RecordingView view;
  std::uint64_t now = 0;
  JobRunner runner(view, gui, [&now] { return now; });
  std::vector<std::uint64_t> expected;
  for (const Report& report : reports) {
    now = report.nowMs;
    runner.OnProgress(1, 3, L"Downloading", report.done, report.total);
    if (report.passed) expected.push_back(report.done);
  }
  gui.RunPending();
  std::vector<std::uint64_t> passed;
  for (const JobProgress& progress : view.progress_) passed.push_back(progress.bytesDone);
  EXPECT_EQ(passed, expected);
}

TEST(JobRunnerCore, DestroyingTheRunnerCancelsARunningJobAndReturns) {
  QueueDispatcher gui;
  RecordingView view;
  std::atomic<int> firstAnswer{-1};
  std::atomic<int> laterAnswer{-1};
  std::atomic<bool> sawCancel{false};
  auto runner = std::make_unique<JobRunner>(view, gui, MonotonicClock{});
  std::wstring error;
  ASSERT_TRUE(runner->Start(
      MakeJob(*runner),
      [&](UpdateJob& job) {
        // Blocked here when the runner goes; nobody will ever answer.
        firstAnswer = job.sink->AskYesNo(JobQuestion::ContinueWithoutBackup, L"go on?") ? 1 : 0;
        sawCancel = fwtest::WaitUntil([&job] { return job.cancelRequested.load(); }, 30s, 1ms);
        // Asked while closing: answered no at once.
        laterAnswer = job.sink->AskYesNo(JobQuestion::ForceClose, L"close it?") ? 1 : 0;
        job.sink->ShowWarning(L"too late");
        return true;
      },
      error));
  ASSERT_TRUE(gui.WaitForCalls(1));

  runner.reset();
  EXPECT_EQ(firstAnswer.load(), 0);
  EXPECT_TRUE(sawCancel.load());
  EXPECT_EQ(laterAnswer.load(), 0);
  // Nothing of the job reaches the view afterwards, not even its end.
  EXPECT_EQ(gui.Pending(), 0u);
  EXPECT_TRUE(view.questions.empty());
  EXPECT_TRUE(view.warnings.empty());
  EXPECT_TRUE(view.done.empty());
}

}  // namespace
}  // namespace fw
