#include "runtime/worker_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/exception_text.h"
#include "base/logging.h"

namespace zorvane::runtime {

// Threads hold the state through a shared pointer and run detached, so a
// thread that is still leaving after the pool's destructor returned touches
// nothing that has been freed.
struct WorkerPool::State {
  Options options;
  mutable std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable all_done;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {

thread_local const void* current_pool = nullptr;

void worker_loop(std::shared_ptr<WorkerPool::State> s);

}  // namespace

WorkerPool::WorkerPool(Options options) : state_(std::make_shared<State>()) {
  options.max_threads = std::max<std::size_t>(1, options.max_threads);
  state_->options = std::move(options);
}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::spawn(std::function<void()> task) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) return false;
  state_->queue.push_back(std::move(task));
  // A new thread only when no idle one will pick the task up.
  if (state_->idle >= state_->queue.size() || state_->threads >= state_->options.max_threads) {
    state_->work_ready.notify_one();
    return true;
  }
  ++state_->threads;
  lock.unlock();
  try {
    std::thread(worker_loop, state_).detach();
  } catch (const std::system_error& e) {
    // Out of threads: the queued task waits for a running thread instead.
    lock.lock();
    --state_->threads;
    base::logging::get("runtime")->error("{}: could not start a thread: {}", state_->options.name,
                                         e.what());
  }
  return true;
}

void WorkerPool::shutdown() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->work_ready.notify_all();
  const std::size_t self = current_pool == state_.get() ? 1 : 0;
  state_->all_done.wait(lock, [&] { return state_->threads <= self; });
}

std::size_t WorkerPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

std::size_t WorkerPool::queued_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

namespace {

void worker_loop(std::shared_ptr<WorkerPool::State> s) {
  current_pool = s.get();
  std::unique_lock lock(s->mutex);
  for (;;) {
    if (s->queue.empty()) {
      if (s->stopping) break;
      ++s->idle;
      const bool woke = s->work_ready.wait_for(lock, s->options.keep_alive,
                                               [&] { return !s->queue.empty() || s->stopping; });
      --s->idle;
      if (!woke) break;  // idle for the keep-alive time
      continue;
    }
    auto task = std::move(s->queue.front());
    s->queue.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      base::logging::get("runtime")->error("{}: a task failed: {}", s->options.name,
                                           base::current_exception_text("task failed"));
    }
    task = nullptr;  // release captures before taking the lock again
    lock.lock();
  }
  --s->threads;
  s->all_done.notify_all();
}

}  // namespace

std::unique_ptr<WorkerPool> make_task_pool() {
  return std::make_unique<WorkerPool>(
      WorkerPool::Options{.name = "tasks",
                          .max_threads = std::max(2u, std::thread::hardware_concurrency()),
                          .keep_alive = std::chrono::seconds(60)});
}

std::unique_ptr<WorkerPool> make_blocking_pool() {
  return std::make_unique<WorkerPool>(WorkerPool::Options{
      .name = "blocking", .max_threads = 512, .keep_alive = std::chrono::seconds(10)});
}

}  // namespace zorvane::runtime
