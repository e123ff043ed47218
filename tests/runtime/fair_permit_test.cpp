/*
 * Checks a permit with one holder at a time that goes to blocking and async waiters in order of
 * arrival, and that waiters can leave by a cancel flag. Most tests take the permit first, line up
 * waiters while watching waiting(), then release it and compare the recorded order. A permit goes
 * back when its object is released or destroyed, so the scope of each local permit is part of the
 * test.
 */
#include "runtime/fair_permit.h"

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

// Waits (generously) for a condition another thread brings about.
template <class F>
bool eventually(F condition) {
  // At least 30 seconds of 1 ms naps before giving up. A true condition returns at once, so only a
  // failing test pays for the long limit.
  for (int i = 0; i < 30'000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

class Recorder {
 public:
  void add(int v) {
    std::lock_guard lock(m_);
    order_.push_back(v);
  }
  // Returns a copy made under the lock, so the caller can compare it while other threads still
  // add.
  std::vector<int> order() {
    std::lock_guard lock(m_);
    return order_;
  }

 private:
  std::mutex m_;
  std::vector<int> order_;
};

TEST(FairPermit, BlockingWaitersAcquireInArrivalOrder) {
  FairPermit permit;
  auto first = permit.acquire();
  Recorder rec;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while the thread runs.
    threads.emplace_back([&, i] {
      auto p = permit.acquire();
      // Recorded while the permit is still held. The next waiter cannot get in before p is
      // destroyed, so the recorded order is the order of acquiring.
      rec.add(i);
    });
    // Start the next only once this one stands in line.
    ASSERT_TRUE(eventually([&] { return permit.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  first.release();
  for (auto& t : threads) t.join();
  EXPECT_EQ(rec.order(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(permit.is_held());
}

TEST(FairPermit, ReleasingHolderCannotOvertakeAWaiter) {
  FairPermit permit;
  auto held = permit.acquire();
  Recorder rec;
  std::promise<void> let_go;
  std::thread waiter([&, go = let_go.get_future()] {
    auto p = permit.acquire();
    rec.add(1);
    go.wait();  // keeps the permit until the checks below are done
  });
  ASSERT_TRUE(eventually([&] { return permit.waiting() == 1; }));
  held.release();
  // The waiter keeps the permit until let_go is set, so the answer is the same whether or not its
  // thread has woken up yet.
  EXPECT_FALSE(permit.try_acquire().has_value());  // handed to the waiter
  let_go.set_value();
  // Blocks until the waiter's permit is gone, and by then the waiter has recorded its 1.
  auto again = permit.acquire();
  rec.add(0);
  waiter.join();
  EXPECT_EQ(rec.order(), (std::vector<int>{1, 0}));
}

TEST(FairPermit, MutualExclusionAndNoStarvationUnderContention) {
  FairPermit permit;
  constexpr int kThreads = 8, kRounds = 300;
  std::atomic<int> inside = 0, max_inside = 0;
  std::vector<int> per_thread(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        auto p = permit.acquire();
        int now = ++inside;
        int seen = max_inside.load();
        // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
        // another thread has stored a value at least as high.
        while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {
        }
        // A plain int is enough, as each thread writes only its own element.
        ++per_thread[t];
        --inside;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(max_inside.load(), 1);
  for (int n : per_thread) EXPECT_EQ(n, kRounds);
}

TEST(FairPermit, CancelledWaiterLeavesTheLineAndOthersKeepTheirOrder) {
  FairPermit permit;
  auto held = permit.acquire();
  Recorder rec;
  CancelFlag cancel_b;
  std::promise<bool> b_result;
  std::thread a([&] {
    auto p = permit.acquire();
    rec.add(0);
  });
  ASSERT_TRUE(eventually([&] { return permit.waiting() == 1; }));
  // Each thread starts only after the one before stands in line, which fixes the order as a, b, c.
  std::thread b([&] { b_result.set_value(permit.acquire(cancel_b).has_value()); });
  ASSERT_TRUE(eventually([&] { return permit.waiting() == 2; }));
  std::thread c([&] {
    auto p = permit.acquire();
    rec.add(2);
  });
  ASSERT_TRUE(eventually([&] { return permit.waiting() == 3; }));

  cancel_b.cancel();
  auto got_b = b_result.get_future();
  ASSERT_EQ(got_b.wait_for(60s), std::future_status::ready);  // returns while still held
  EXPECT_FALSE(got_b.get());
  // Three stood in line and only b left.
  EXPECT_EQ(permit.waiting(), 2u);
  held.release();
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(rec.order(), (std::vector<int>{0, 2}));
}

TEST(FairPermit, CancelledFlagStillTakesAFreePermit) {
  FairPermit permit;
  CancelFlag cancel;
  cancel.cancel();
  // p stays alive to the end of the test, so the second call finds the permit taken. Without the
  // set flag that call would wait for its own thread for ever.
  auto p = permit.acquire(cancel);
  EXPECT_TRUE(p.has_value());                        // free permits are not refused
  EXPECT_FALSE(permit.acquire(cancel).has_value());  // but nobody waits with a set flag
}

TEST(FairPermit, AsyncAndBlockingWaitersShareOneOrder) {
  WorkerPool pool({.name = "t", .max_threads = 4});
  FairPermit permit;
  auto held = permit.acquire();
  Recorder rec;
  std::latch done(3);
  permit.acquire_async(pool, CancelFlag{}, [&](std::optional<FairPermit::Permit> p) {
    ASSERT_TRUE(p.has_value());
    rec.add(0);
    done.count_down();
  });
  std::thread blocking([&] {
    auto p = permit.acquire();
    rec.add(1);
    done.count_down();
  });
  // Both earlier waiters must be in line before the third joins, or the expected order would
  // depend on thread start-up.
  ASSERT_TRUE(eventually([&] { return permit.waiting() == 2; }));
  permit.acquire_async(pool, CancelFlag{}, [&](std::optional<FairPermit::Permit> p) {
    ASSERT_TRUE(p.has_value());
    rec.add(2);
    done.count_down();
  });
  EXPECT_EQ(pool.thread_count(), 0u);  // nobody holds a thread while waiting
  held.release();
  done.wait();
  blocking.join();
  EXPECT_EQ(rec.order(), (std::vector<int>{0, 1, 2}));
  // The last callback counts down before its permit is destroyed, so the release may come slightly
  // after done.wait() returns.
  EXPECT_TRUE(eventually([&] { return !permit.is_held(); }));
}

TEST(FairPermit, AsyncWaiterCancelledBeforeAndWhileWaiting) {
  WorkerPool pool({.name = "t", .max_threads = 2});
  FairPermit permit;
  auto held = permit.acquire();

  CancelFlag early;
  early.cancel();
  std::promise<bool> early_result;
  permit.acquire_async(pool, early, [&](std::optional<FairPermit::Permit> p) {
    early_result.set_value(p.has_value());
  });
  // The callback runs for a refused request too, with an empty optional, so the caller hears back
  // either way.
  EXPECT_FALSE(early_result.get_future().get());

  CancelFlag later;
  std::promise<bool> later_result;
  permit.acquire_async(pool, later, [&](std::optional<FairPermit::Permit> p) {
    later_result.set_value(p.has_value());
  });
  // Needs no polling: acquire_async has put the waiter in line by the time it returns.
  EXPECT_EQ(permit.waiting(), 1u);
  later.cancel();
  EXPECT_FALSE(later_result.get_future().get());
  EXPECT_EQ(permit.waiting(), 0u);
  held.release();
  // The permit must not be handed to the waiter that left, or it would stay taken.
  EXPECT_TRUE(permit.try_acquire().has_value());
}

// Cancel and release meet at a different moment in each of the 200 rounds. Whichever wins, the
// callback runs once, and a granted permit is freed when the callback ends.
TEST(FairPermit, RacingCancelAndGrantRunsEachContinuationOnce) {
  for (int round = 0; round < 200; ++round) {
    WorkerPool pool({.name = "t", .max_threads = 2});
    FairPermit permit;
    auto held = permit.acquire();
    CancelFlag cancel;
    auto calls = std::make_shared<std::atomic<int>>(0);
    permit.acquire_async(pool, cancel, [calls](std::optional<FairPermit::Permit>) { ++*calls; });
    std::thread canceller([&] { cancel.cancel(); });
    held.release();
    canceller.join();
    pool.shutdown();  // runs every queued continuation
    EXPECT_EQ(calls->load(), 1);
    EXPECT_FALSE(permit.is_held());
  }
}

}  // namespace
}  // namespace zorvane::runtime
