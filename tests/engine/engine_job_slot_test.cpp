/*
 * Drives the slot that holds a running engine job, using real sleep processes so that a SIGKILL
 * reported by the child proves the job was ended. A test moves the job half of a process into the
 * slot and keeps the child half to wait on. The cancelled and running flags are checked around
 * these handovers, and a hand-driven clock makes the idle time exact without waiting.
 */
#include "engine/engine_job_slot.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>

namespace zorvane {
namespace {

using namespace std::chrono_literals;
using platform::ProcessJob;

// The tick count is shared, so the function handed to a slot still sees later calls to advance(),
// although it holds its own copy of the pointer.
struct FakeMonotonic {
  std::shared_ptr<std::atomic<std::chrono::steady_clock::rep>> ticks =
      std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(0);
  engine::EngineJobSlot::MonotonicNow fn() const {
    return [t = ticks] {
      return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(t->load()));
    };
  }
  void advance(std::chrono::steady_clock::duration d) { *ticks += d.count(); }
};

// Ownership is split: the job goes to the slot, while the child stays with the test so its exit
// can be observed.
struct RunningSleep {
  platform::GuardedChild child;
  ProcessJob job;
};

RunningSleep start_sleep() {
  auto run = platform::spawn_in_new_job({.program = "sleep", .args = {"1000"}});
  EXPECT_TRUE(run.has_value());
  return {std::move(run->first), std::move(run->second)};
}

TEST(EngineJobSlot, ReleaseKillsTheHeldJobOnceAndSetsTheFlags) {
  engine::EngineJobSlot slot;
  EXPECT_EQ(engine::panic_release_resources(slot), false);  // empty
  EXPECT_FALSE(slot.cancelled());

  auto run = start_sleep();
  slot.set_engine_job(std::move(run.job));
  EXPECT_TRUE(slot.running());
  EXPECT_TRUE(slot.engine_job_active());

  EXPECT_EQ(engine::panic_release_resources(slot), true);
  EXPECT_EQ(run.child.wait()->signal, SIGKILL);
  EXPECT_TRUE(slot.cancelled());
  EXPECT_FALSE(slot.running());
  EXPECT_FALSE(slot.engine_job_active());

  EXPECT_EQ(engine::panic_release_resources(slot), false);  // second time
  EXPECT_TRUE(slot.cancelled());                            // left as it was
  slot.clear_engine_job();
  EXPECT_TRUE(slot.cancelled());  // clearing keeps it

  auto next = start_sleep();
  slot.set_engine_job(std::move(next.job));
  EXPECT_FALSE(slot.cancelled());  // reset by the next job
  slot.clear_engine_job();
  EXPECT_EQ(next.child.wait()->signal, SIGKILL);  // clearing closes the job
  EXPECT_FALSE(slot.running());
}

TEST(EngineJobSlot, ReplacingAHeldJobEndsTheOlderOne) {
  engine::EngineJobSlot slot;
  auto first = start_sleep();
  auto second = start_sleep();
  slot.set_engine_job(std::move(first.job));
  slot.set_engine_job(std::move(second.job));
  EXPECT_EQ(first.child.wait()->signal, SIGKILL);
  // No exit status yet means the second process is still alive; the replacement ended just the
  // first.
  EXPECT_FALSE(second.child.try_wait().has_value());
  EXPECT_EQ(slot.release(), true);
  EXPECT_EQ(second.child.wait()->signal, SIGKILL);
}

TEST(EngineJobSlot, IdleTimeCountsWholeSecondsFromTheLastActivity) {
  FakeMonotonic clock;
  engine::EngineJobSlot slot(clock.fn());
  clock.advance(2500ms);
  // Part seconds are cut off: 2500 ms reads as 2.
  EXPECT_EQ(slot.engine_idle_time(), 2u);
  slot.touch_engine_activity();
  EXPECT_EQ(slot.engine_idle_time(), 0u);
  clock.advance(61s);
  auto run = start_sleep();
  slot.set_engine_job(std::move(run.job));
  // Storing a job counts as activity, so the 61 s are gone. Clearing it does the same to the 5 s
  // below.
  EXPECT_EQ(slot.engine_idle_time(), 0u);
  clock.advance(5s);
  slot.clear_engine_job();
  EXPECT_EQ(slot.engine_idle_time(), 0u);
}

TEST(EngineJobSlot, PoisonedLocksDegradeAsDocumented) {
  FakeMonotonic clock;
  engine::EngineJobSlot slot(clock.fn());
  clock.advance(10s);
  slot.poison_activity_lock_for_tests();
  // Reads 0 although 10 s have passed, so a poisoned activity lock looks like a busy engine.
  EXPECT_EQ(slot.engine_idle_time(), 0u);

  slot.poison_job_lock_for_tests();
  auto run = start_sleep();
  slot.set_engine_job(std::move(run.job));  // not stored: closed at once
  EXPECT_EQ(run.child.wait()->signal, SIGKILL);
  // The running flag goes up even though no job was stored, so here it disagrees with
  // engine_job_active().
  EXPECT_TRUE(slot.running());
  EXPECT_FALSE(slot.engine_job_active());
  EXPECT_EQ(engine::panic_release_resources(slot).error(), "Lock poisoned");
}

}  // namespace
}  // namespace zorvane
