// The queue the Win32 window's runner calls wait in: order, a Send that
// waits for the GUI thread, and a discard that releases it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "runner/queued_ui_dispatcher.h"
#include "support/wait_until.h"

namespace fw {
namespace {

using namespace std::chrono_literals;

TEST(QueuedUiDispatcherTest, CallsRunInOrderAlsoWhenACallRunsTheQueueAgain) {
  int wakes = 0;
  QueuedUiDispatcher dispatcher([&wakes] { ++wakes; });
  std::string order;
  dispatcher.Post([&] {
    order += 'a';
    // A call that opens a modal loop (a question box) runs the queue inside it.
    dispatcher.Post([&] { order += 'c'; });
    dispatcher.RunPending();
  });
  dispatcher.Post([&] { order += 'b'; });
  dispatcher.RunPending();
  EXPECT_EQ(order, "abc");
  EXPECT_EQ(wakes, 3);
}

TEST(QueuedUiDispatcherTest, SendWaitsForTheGuiThreadOrForADiscard) {
  std::atomic<int> wakes{0};
  QueuedUiDispatcher dispatcher([&wakes] { ++wakes; });
  std::atomic<bool> ran{false};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    dispatcher.Send([&] { ran = true; });
    returned = true;
  });
  EXPECT_TRUE(fwtest::WaitUntil([&wakes] { return wakes.load() != 0; }, 10s, 1ms));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(returned.load());
  dispatcher.RunPending();
  worker.join();
  EXPECT_TRUE(ran.load());

  // Discarded unrun (the window is closing), the sender is let go all the same.
  ran = false;
  returned = false;
  wakes = 0;
  std::thread second([&] {
    dispatcher.Send([&] { ran = true; });
    returned = true;
  });
  EXPECT_TRUE(fwtest::WaitUntil([&wakes] { return wakes.load() != 0; }, 10s, 1ms));
  dispatcher.DiscardPending();
  second.join();
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(ran.load());
  dispatcher.RunPending();
  EXPECT_FALSE(ran.load());
}

}  // namespace
}  // namespace fw
