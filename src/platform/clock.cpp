/*
 * Hands out one shared clock, built on first use, whose now() reads std::chrono::system_clock; it
 * holds no state.
 */
#include "platform/clock.h"

namespace zorvane::platform {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace

Clock& system_clock_source() {
  static SystemClock clock;
  return clock;
}

}  // namespace zorvane::platform
