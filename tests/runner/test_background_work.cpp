// Work beside the GUI thread: it runs on its own thread, its end comes back
// only through the dispatcher, and an object gone before then hears nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "runner/background_work.h"
#include "runner/queued_ui_dispatcher.h"
#include "support/wait_until.h"

namespace fw {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundWorkTest, WorkRunsBesideTheGuiThreadAndItsEndOnIt) {
  std::atomic<int> wakes{0};
  QueuedUiDispatcher dispatcher([&wakes] { ++wakes; });
  BackgroundWork work(dispatcher);
  const std::thread::id gui = std::this_thread::get_id();
  std::thread::id worker;
  std::atomic<bool> release{false};
  bool done = false;
  std::wstring error;
  ASSERT_TRUE(work.Start(
      [&] {
        worker = std::this_thread::get_id();
        while (!release.load()) std::this_thread::sleep_for(1ms);
      },
      [&] {
        EXPECT_EQ(std::this_thread::get_id(), gui);
        done = true;
      },
      error));
  // While it runs the GUI thread is free, and a second piece is refused.
  EXPECT_TRUE(work.IsRunning());
  EXPECT_FALSE(work.Start([] {}, [] {}, error));
  release = true;
  ASSERT_TRUE(fwtest::WaitUntil([&wakes] { return wakes.load() != 0; }, 10s, 1ms));
  EXPECT_FALSE(done);  // not before the GUI thread runs its queue
  dispatcher.RunPending();
  EXPECT_TRUE(done);
  EXPECT_FALSE(work.IsRunning());
  EXPECT_NE(worker, gui);

  // The next piece starts after the last has ended.
  done = false;
  ASSERT_TRUE(work.Start([] {}, [&] { done = true; }, error));
  ASSERT_TRUE(fwtest::WaitUntil([&wakes] { return wakes.load() >= 2; }, 10s, 1ms));
  dispatcher.RunPending();
  EXPECT_TRUE(done);
}

TEST(BackgroundWorkTest, AnObjectGoneBeforeTheEndHearsNothing) {
  std::atomic<int> wakes{0};
  QueuedUiDispatcher dispatcher([&wakes] { ++wakes; });
  bool done = false;
  {
    BackgroundWork work(dispatcher);
    std::wstring error;
    ASSERT_TRUE(work.Start([] { std::this_thread::sleep_for(20ms); }, [&] { done = true; }, error));
  }  // waits for the work; its end is already queued or about to be
  dispatcher.RunPending();
  EXPECT_FALSE(done);
}

}  // namespace
}  // namespace fw
