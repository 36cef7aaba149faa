#pragma once
// The window's way onto its GUI thread for the job runner: Qt's queued calls
// to an object that lives on that thread.

#include <QObject>
#include <functional>

#include "runner/ui_dispatcher.h"

namespace fw {

class QtUiDispatcher final : public QObject, public IUiDispatcher {
 public:
  // Create it on the GUI thread: its calls run on the thread it lives on.
  explicit QtUiDispatcher(QObject* parent = nullptr);

  void Post(std::function<void()> fn) override;
  // A blocking queued call; discarding it (DiscardPending) releases the caller.
  void Send(std::function<void()> fn) override;
  void DiscardPending() override;
};

}  // namespace fw
