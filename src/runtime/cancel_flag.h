// A cancellation flag shared by the party that cancels and the work that
// watches it. Copies share one state; once cancelled it stays cancelled, so
// make a fresh flag for each piece of work.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace zorvane::runtime {

class CancelFlag {
 public:
  CancelFlag() = default;

  // Sets the flag and wakes every waiter; true for the call that set it.
  bool cancel() { return source_.request_stop(); }
  bool is_cancelled() const { return source_.stop_requested(); }

  // For waits on other condition variables (std::condition_variable_any
  // accepts it) and for std::stop_callback registrations.
  std::stop_token token() const { return source_.get_token(); }

  // Sleeps until the flag is set or the time has passed; true when set.
  // This is the interruptible sleep of loops that must stop promptly.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, source_.get_token(), timeout, [] { return false; });
    return is_cancelled();
  }

  bool wait_until(std::chrono::steady_clock::time_point deadline) const {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_until(lock, source_.get_token(), deadline, [] { return false; });
    return is_cancelled();
  }

 private:
  std::stop_source source_;
};

}  // namespace zorvane::runtime
