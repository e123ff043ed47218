/*
 * Drives the callback from one thread whose only sleep is a deadline wait on the shared flag, so
 * cancelling cuts the wait short.
 */
#include "runtime/periodic_timer.h"

#include "base/exception_text.h"
#include "base/logging.h"
#include "runtime/worker_pool.h"

namespace zorvane::runtime {

PeriodicTimer::PeriodicTimer(std::chrono::milliseconds interval,
                             std::function<void(const CancelFlag&)> tick,
                             std::chrono::milliseconds initial_delay, Spacing spacing) {
  // The thread gets copies only, so it never touches a destroyed timer.
  thread_ = std::thread([stop = stop_, interval, tick = std::move(tick), initial_delay, spacing] {
    using clock = std::chrono::steady_clock;
    auto next = clock::now() + initial_delay;
    while (!stop.wait_until(next)) {
      try {
        tick(stop);
      } catch (...) {
        base::logging::get("runtime")->error("periodic task failed: {}",
                                             base::current_exception_text("task failed"));
      }
      const auto now = clock::now();
      if (spacing == Spacing::after_tick) {
        next = now + interval;
      } else {
        next += interval;
        // With a 100 ms interval, a tick due at 0 that ends at 250 moves the deadline from 100 to
        // 250, and the one after falls at 350.
        if (next < now) next = now;
      }
    }
  });
}

PeriodicTimer::~PeriodicTimer() {
  stop();
  // Still joinable only when the callback itself destroys the timer; destroying a joinable
  // std::thread would terminate the program.
  if (thread_.joinable()) thread_.detach();
}

void PeriodicTimer::stop() {
  stop_.cancel();
  // A thread cannot join itself, and after one join repeated calls skip this.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace zorvane::runtime
