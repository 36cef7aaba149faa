/*
 * Runs one piece of work on a thread of its own and posts its end back through the dispatcher. A
 * flag shared by the object and each posted call lets an end that arrives after destruction return
 * without touching the object.
 */
#include "runner/background_work.h"

#include <system_error>

#include "common/text.h"

namespace fw {

BackgroundWork::BackgroundWork(IUiDispatcher& dispatcher) : dispatcher_(dispatcher) {}

BackgroundWork::~BackgroundWork() {
  // Set before the join, so that an end already posted but not yet run on the GUI thread finds it
  // and leaves the destroyed object alone.
  shared_->gone = true;
  if (thread_ && thread_->joinable()) thread_->join();
}

bool BackgroundWork::Start(std::function<void()> work, std::function<void()> done, std::wstring& error) {
  if (running_) {
    error = L"another piece of work is still running";
    return false;
  }
  // The thread of the last piece has posted its end and is gone or going.
  if (thread_ && thread_->joinable()) thread_->join();
  running_ = true;
  try {
    thread_ = std::make_unique<std::thread>(
        [this, shared = shared_, work = std::move(work), done = std::move(done)]() mutable {
          work();
          // running_ is cleared here on the GUI thread, so IsRunning stays true until done runs.
          dispatcher_.Post([this, shared, done = std::move(done)] {
            if (shared->gone) return;
            running_ = false;
            done();
          });
        });
  } catch (const std::system_error& failure) {
    running_ = false;
    error = Utf8ToWide(failure.what());
    return false;
  }
  return true;
}

}  // namespace fw
