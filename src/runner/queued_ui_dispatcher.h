#pragma once
// A way onto a GUI thread for toolkits that have no queued calls of their
// own (the Win32 window): calls wait in a queue; `wake` (any thread) tells
// the GUI thread to come and run them, which it does with RunPending.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "runner/ui_dispatcher.h"

namespace fw {

class QueuedUiDispatcher final : public IUiDispatcher {
 public:
  // wake is called after every queued call, on the queuing thread; it must
  // not block (the window posts itself a message).
  explicit QueuedUiDispatcher(std::function<void()> wake);

  void Post(std::function<void()> fn) override;
  void Send(std::function<void()> fn) override;
  void DiscardPending() override;

  // GUI thread: runs the queued calls in order, one at a time, so that a
  // call that opens a modal loop (a question) and runs this again inside it
  // keeps the order.
  void RunPending();

 private:
  struct Call {
    std::function<void()> fn;
    std::shared_ptr<bool> released;  // set when a waiting Send may return
  };
  void Release(const Call& call);

  std::function<void()> wake_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::deque<Call> queue_;
};

}  // namespace fw
