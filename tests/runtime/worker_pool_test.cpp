/*
 * Checks a pool that starts threads on demand up to a limit, runs queued tasks in order, and ends
 * idle threads. Submitted tasks answer through a handle with a value or an error text, while
 * spawned ones run without an answer. Promises and latches hold tasks at known points, so that
 * thread and queue counts can be read exactly.
 */
#include "runtime/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <vector>

namespace zorvane::runtime {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, SubmitAnswersValueOrExceptionText) {
  WorkerPool pool({.name = "t", .max_threads = 2});
  auto ok = pool.submit([] { return 42; });
  auto bad = pool.submit([]() -> int { throw std::runtime_error("disk on fire"); });
  // An int carries no message, so the handle falls back to a fixed text.
  auto odd = pool.submit([] { throw 7; });
  EXPECT_EQ(ok.wait(), 42);
  EXPECT_EQ(bad.wait().error(), "disk on fire");
  EXPECT_EQ(odd.wait().error(), "task failed");
}

TEST(WorkerPool, DetachedTaskFailureDoesNotStopThePool) {
  WorkerPool pool({.name = "t", .max_threads = 1});
  pool.spawn([] { throw std::runtime_error("boom"); });
  // With a single thread allowed, this task could not run if the failed one had left the pool
  // unusable.
  EXPECT_TRUE(pool.submit([] {}).wait().has_value());
}

TEST(WorkerPool, BlockingPoolGrowsSoBlockedTasksAllRunAtOnce) {
  // Every task blocks until all of them are running: this finishes only when
  // the pool started one thread per task.
  constexpr int kTasks = 40;
  auto pool = make_blocking_pool();
  std::latch all_running(kTasks);
  std::vector<TaskHandle<void>> handles;
  for (int i = 0; i < kTasks; ++i)
    handles.push_back(pool->submit([&] { all_running.arrive_and_wait(); }));
  for (auto& h : handles) EXPECT_TRUE(h.wait().has_value());
  EXPECT_GE(pool->thread_count(), static_cast<std::size_t>(kTasks));
}

TEST(WorkerPool, BoundedPoolKeepsToItsLimitAndRunsQueuedTasksInOrder) {
  WorkerPool pool({.name = "t", .max_threads = 1});
  std::promise<void> gate;
  auto gate_future = gate.get_future().share();
  std::promise<void> started;
  pool.spawn([gate_future, &started] {
    started.set_value();
    gate_future.wait();
  });
  // Waits until the gate task has left the queue and occupies the only thread. Otherwise it could
  // still be counted, giving 6 queued tasks instead of 5.
  started.get_future().wait();
  std::vector<int> order;
  std::mutex m;
  std::vector<TaskHandle<void>> handles;
  for (int i = 0; i < 5; ++i)
    handles.push_back(pool.submit([&, i] {
      std::lock_guard lock(m);
      order.push_back(i);
    }));
  EXPECT_EQ(pool.thread_count(), 1u);
  EXPECT_EQ(pool.queued_count(), 5u);
  gate.set_value();
  for (auto& h : handles) ASSERT_TRUE(h.wait().has_value());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(WorkerPool, ShutdownRunsQueuedTasksThenRefusesNewOnes) {
  std::atomic<int> ran = 0;
  WorkerPool pool({.name = "t", .max_threads = 1});
  for (int i = 0; i < 10; ++i) pool.spawn([&] { ++ran; });
  pool.shutdown();
  // Shutdown drains the queue before it returns, so all 10 tasks have run even though one thread
  // had to take them in turn.
  EXPECT_EQ(ran.load(), 10);
  EXPECT_EQ(pool.thread_count(), 0u);
  // A closed pool refuses in two ways: spawn returns false, while submit still gives a handle,
  // which holds the error.
  EXPECT_FALSE(pool.spawn([] {}));
  EXPECT_EQ(pool.submit([] { return 1; }).wait().error(), "task pool is shut down");
}

TEST(WorkerPool, ShutdownFromInsideATaskDoesNotWaitForItself) {
  auto pool = std::make_unique<WorkerPool>(WorkerPool::Options{.name = "t", .max_threads = 2});
  auto* raw = pool.get();
  // The shutdown runs on one of the pool's own threads, and joining itself there would never end.
  // The handle must still get its answer.
  EXPECT_TRUE(pool->submit([raw] { raw->shutdown(); }).wait().has_value());
}

TEST(WorkerPool, IdleThreadsEndAfterKeepAlive) {
  WorkerPool pool({.name = "t", .max_threads = 4, .keep_alive = 1ms});
  ASSERT_TRUE(pool.submit([] {}).wait().has_value());
  // Polls for at least 10 seconds before giving up, as a thread ends some time after its 1 ms of
  // idleness.
  for (int i = 0; i < 10'000 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(pool.thread_count(), 0u);
  EXPECT_EQ(pool.submit([] { return 3; }).wait(), 3);  // and start again on demand
}

}  // namespace
}  // namespace zorvane::runtime
