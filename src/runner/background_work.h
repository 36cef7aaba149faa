#pragma once
// BackgroundWork: one slow piece of a window's own work (the check before a
// job, which waits for the server) on a thread of its own, so that the
// window stays painted and answers meanwhile; its end comes back on the GUI
// thread through the front's dispatcher. One piece at a time. No toolkit.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "runner/ui_dispatcher.h"

namespace fw {

class BackgroundWork {
 public:
  // The dispatcher must outlive this object.
  explicit BackgroundWork(IUiDispatcher& dispatcher);
  // Waits for work that still runs; its `done` is then never run.
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Runs work on a new thread, then done on the GUI thread. False, with the
  // system's reason in error, when no thread could be made (nothing runs
  // then). Only while IsRunning() is false. GUI thread.
  bool Start(std::function<void()> work, std::function<void()> done, std::wstring& error);
  // From Start until done has run. GUI thread.
  bool IsRunning() const { return running_; }

 private:
  struct Shared {
    bool gone = false;  // GUI thread only: the object has been destroyed
  };
  IUiDispatcher& dispatcher_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::unique_ptr<std::thread> thread_;
  bool running_ = false;
};

}  // namespace fw
