/*
 * Checks a timer that calls a function on another thread at an interval, and above all how stop()
 * behaves: during a wait, during a tick and from within a tick. Day-long intervals make a wrong
 * wait obvious, and stop() is run through std::async so that a limit of 60 seconds can be put on
 * it.
 */
#include "runtime/periodic_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvane::runtime {
namespace {

using namespace std::chrono_literals;

TEST(PeriodicTimer, FirstTickIsImmediateAndStopDoesNotWaitForTheInterval) {
  std::promise<void> ticked;
  std::atomic<int> ticks = 0;
  auto timer = std::make_unique<PeriodicTimer>(24h, [&](const CancelFlag&) {
    // A promise may be set only once, so a second tick must not reach set_value.
    if (++ticks == 1) ticked.set_value();
  });
  ticked.get_future().wait();  // a day-long interval: only an immediate tick gets here
  auto stopped = std::async(std::launch::async, [&] { timer->stop(); });
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(ticks.load(), 1);
}

TEST(PeriodicTimer, KeepsTickingUntilStopped) {
  std::latch three(3);
  std::atomic<int> ticks = 0;
  PeriodicTimer timer(1ms, [&](const CancelFlag&) {
    // Further ticks may come before stop(), and counting a latch below zero is undefined
    // behaviour.
    if (++ticks <= 3) three.count_down();
  });
  three.wait();
  timer.stop();
  // Read after stop() has returned, when no tick may be running or still to come. The 20 ms pause
  // would leave room for about 20 more.
  const int after_stop = ticks.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks.load(), after_stop);
  EXPECT_TRUE(timer.stopped());
}

TEST(PeriodicTimer, SpacingAfterTickWaitsFromTheEndOfEachTick) {
  // A tick longer than the interval: on a fixed rate the next tick would
  // follow at once; spaced after the tick, a full interval passes first
  // (a lower bound, so load cannot break it).
  using clock = std::chrono::steady_clock;
  std::mutex m;
  std::vector<std::pair<clock::time_point, clock::time_point>> ticks;  // start, end
  std::latch two(2);
  PeriodicTimer timer(
      50ms,
      [&](const CancelFlag&) {
        const auto start = clock::now();
        std::this_thread::sleep_for(100ms);
        // Locked only after the sleep, for the push alone. The test reads the list under the same
        // lock.
        std::lock_guard lock(m);
        ticks.emplace_back(start, clock::now());
        if (ticks.size() <= 2) two.count_down();
      },
      0ms, PeriodicTimer::Spacing::after_tick);
  two.wait();
  timer.stop();
  std::lock_guard lock(m);
  EXPECT_GE(ticks[1].first - ticks[0].second, 50ms);
}

TEST(PeriodicTimer, InitialDelayIsInterruptedByStop) {
  std::atomic<int> ticks = 0;
  // The day-long last argument delays the first tick, so stop() has to break that wait and the
  // count stays 0.
  PeriodicTimer timer(
      1ms, [&](const CancelFlag&) { ++ticks; }, 24h);
  auto stopped = std::async(std::launch::async, [&] { timer.stop(); });
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(ticks.load(), 0);
}

TEST(PeriodicTimer, LongTickSeesStopAndTickMayStopItsOwnTimer) {
  std::promise<void> in_tick;
  auto timer = std::make_unique<PeriodicTimer>(1ms, [&](const CancelFlag& stop) {
    // Set only once despite the 1 ms interval, since this first tick lasts until stop() is called.
    in_tick.set_value();
    stop.wait_for(24h);  // a long tick that gives up on stop
  });
  in_tick.get_future().wait();
  auto stopped = std::async(std::launch::async, [&] { timer->stop(); });
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready);

  std::promise<void> done;
  PeriodicTimer* self = nullptr;
  std::atomic<int> ticks = 0;
  std::latch made(1);
  PeriodicTimer own(1ms, [&](const CancelFlag&) {
    // The first tick may start before self is assigned below. The latch holds it back, so that
    // self is never read as null.
    made.wait();
    if (++ticks == 2) {
      // Called on the timer's own thread, where waiting for the running tick to end would never
      // finish.
      self->stop();
      done.set_value();
    }
  });
  self = &own;
  made.count_down();
  done.get_future().wait();
  own.stop();
  EXPECT_EQ(ticks.load(), 2);
}

TEST(CancelFlag, CopiesShareStateAndWaitWakesOnCancel) {
  CancelFlag flag;
  CancelFlag copy = flag;
  EXPECT_FALSE(copy.wait_for(0ms));
  // The copy is captured by value, so waking it shows that the copies share one state and not just
  // one object.
  auto waiter = std::async(std::launch::async, [copy] { return copy.wait_for(24h); });
  EXPECT_TRUE(flag.cancel());
  EXPECT_FALSE(flag.cancel());  // only the first call sets it
  ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  EXPECT_TRUE(copy.is_cancelled());
}

}  // namespace
}  // namespace zorvane::runtime
