// Thread pools for the program's tasks.
//
// `WorkerPool` starts threads on demand up to a limit and lets idle ones end
// after a keep-alive time. Two configurations are used:
//   - the task pool (`make_task_pool`): as many threads as cores, for
//     detached tasks that mostly compute or wait briefly;
//   - the blocking pool (`make_blocking_pool`): grows on demand to a high
//     limit, for work that blocks for long (the task commands, engine
//     supervision, ffmpeg, archive extraction, file copies), so blocked work
//     never starves the rest.
// Tasks queued while every thread is busy and the limit is reached run in
// submission order as threads free up.
//
// Thread safety: every member may be called from any thread, including from
// tasks running on the pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "base/exception_text.h"
#include "base/try.h"

namespace zorvane::runtime {

// The outcome of a submitted task. wait() answers the task's value, or the
// text of the exception that ended it ("task failed" for non-standard ones).
template <class T>
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::future<T> future) : future_(std::move(future)) {}

  bool valid() const { return future_.valid(); }
  bool ready() const {
    return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  // REQUIRES: valid(); may be called once.
  Result<T> wait();

 private:
  std::future<T> future_;
};

class WorkerPool {
 public:
  struct Options {
    std::string name = "pool";
    std::size_t max_threads = 1;
    std::chrono::milliseconds keep_alive{10'000};
  };

  explicit WorkerPool(Options options);
  // shutdown(), then waits for every thread to end.
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a detached task. An exception leaving it is logged and dropped.
  // False (task not queued) after shutdown().
  bool spawn(std::function<void()> task);

  // Queues a task whose result is collected through the handle. After
  // shutdown() the handle answers "task pool is shut down".
  template <class F>
  auto submit(F&& task) -> TaskHandle<std::invoke_result_t<std::decay_t<F>>>;

  // Stops accepting tasks; the queued ones still run. Waits for the running
  // and queued tasks to finish unless called from one of them.
  void shutdown();

  std::size_t thread_count() const;
  std::size_t queued_count() const;

  struct State;  // shared with the pool's threads; defined in the .cpp

 private:
  std::shared_ptr<State> state_;
};

// The default pools of the program.
std::unique_ptr<WorkerPool> make_task_pool();
std::unique_ptr<WorkerPool> make_blocking_pool();

// --- implementation ---------------------------------------------------------

template <class T>
Result<T> TaskHandle<T>::wait() {
  try {
    if constexpr (std::is_void_v<T>) {
      future_.get();
      return {};
    } else {
      return future_.get();
    }
  } catch (...) {
    return fail(base::current_exception_text("task failed"));
  }
}

template <class F>
auto WorkerPool::submit(F&& task) -> TaskHandle<std::invoke_result_t<std::decay_t<F>>> {
  using R = std::invoke_result_t<std::decay_t<F>>;
  auto packaged = std::make_shared<std::packaged_task<R()>>(std::forward<F>(task));
  auto future = packaged->get_future();
  if (!spawn([packaged] { (*packaged)(); })) {
    std::promise<R> refused;
    refused.set_exception(std::make_exception_ptr(std::runtime_error("task pool is shut down")));
    return TaskHandle<R>(refused.get_future());
  }
  return TaskHandle<R>(std::move(future));
}

}  // namespace zorvane::runtime
