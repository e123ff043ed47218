// The wall clock as a seam, so tests can fix "now".
#pragma once

#include <chrono>

namespace zorvane::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Thread-safe.
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// The real system clock. Lives for the whole program.
Clock& system_clock_source();

}  // namespace zorvane::platform
