/*
 * Queues calls from any thread; the GUI thread runs them in RunPending. Send waits on a flag of
 * its own call, which Release or DiscardPending sets, so a discarded call still frees its waiting
 * sender.
 */
#include "runner/queued_ui_dispatcher.h"

#include <utility>

namespace fw {

QueuedUiDispatcher::QueuedUiDispatcher(std::function<void()> wake) : wake_(std::move(wake)) {}

void QueuedUiDispatcher::Post(std::function<void()> fn) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(Call{std::move(fn), nullptr});
  }
  if (wake_) wake_();
}

void QueuedUiDispatcher::Send(std::function<void()> fn) {
  auto released = std::make_shared<bool>(false);
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(Call{std::move(fn), released});
  }
  if (wake_) wake_();
  std::unique_lock lock(mutex_);
  // The flag is read under the mutex it is set under, so a release between the unlock above and
  // this wait is not missed.
  released_.wait(lock, [&] { return *released; });
}

void QueuedUiDispatcher::Release(const Call& call) {
  if (!call.released) return;
  const std::lock_guard lock(mutex_);
  *call.released = true;
  released_.notify_all();
}

void QueuedUiDispatcher::DiscardPending() {
  const std::lock_guard lock(mutex_);
  for (const Call& call : queue_) {
    if (call.released) *call.released = true;
  }
  queue_.clear();
  released_.notify_all();
}

void QueuedUiDispatcher::RunPending() {
  for (;;) {
    Call call;
    {
      const std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      call = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the lock, so fn may post more calls.
    call.fn();
    Release(call);
  }
}

}  // namespace fw
