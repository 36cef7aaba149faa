#pragma once
// The one thing a front gives the job runner: a way onto its GUI thread.
// The window does it with queued calls; a test with a queue it drains.

#include <functional>

namespace fw {

class IUiDispatcher {
 public:
  virtual ~IUiDispatcher() = default;
  // Queues fn to run on the GUI thread and returns at once. Any thread.
  virtual void Post(std::function<void()> fn) = 0;
  // Runs fn on the GUI thread and returns once it has run, or once it was
  // discarded unrun. Never called on the GUI thread itself.
  virtual void Send(std::function<void()> fn) = 0;
  // GUI thread: drops every call queued and not yet run; a Send waiting for
  // one of them returns.
  virtual void DiscardPending() = 0;
};

}  // namespace fw
