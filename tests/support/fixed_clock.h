// A clock for tests: stands still until the test moves it.
#pragma once

#include <atomic>
#include <chrono>

#include "platform/clock.h"

namespace zorvane::testing {

class FixedClock final : public platform::Clock {
 public:
  using time_point = std::chrono::system_clock::time_point;

  // Defaults to 2026-01-02T03:04:05Z.
  explicit FixedClock(time_point start = time_point(std::chrono::seconds(1767323045)))
      : now_(start.time_since_epoch().count()) {}

  time_point now() const override { return time_point(time_point::duration(now_.load())); }
  void set(time_point t) { now_.store(t.time_since_epoch().count()); }
  void advance(std::chrono::system_clock::duration d) { now_.fetch_add(d.count()); }

 private:
  std::atomic<time_point::rep> now_;
};

}  // namespace zorvane::testing
