// Runs a callback on its own thread at a fixed interval until stopped. The
// first tick comes right away (or after `initial_delay`). With
// Spacing::fixed_rate later ticks keep to the schedule, and a tick that
// overran its slot is followed at once by the next one rather than by a
// burst of missed ones; with Spacing::after_tick each wait starts when the
// previous tick has returned ("every N seconds after each check ends").
//
// stop() wakes the thread at once: it waits only for a tick in progress.
// It may be called from inside the callback (the timer then ends after that
// tick returns). The destructor stops.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "runtime/cancel_flag.h"

namespace zorvane::runtime {

class PeriodicTimer {
 public:
  enum class Spacing { fixed_rate, after_tick };

  // `tick` gets the timer's flag so long ticks can give up early on stop.
  PeriodicTimer(std::chrono::milliseconds interval, std::function<void(const CancelFlag&)> tick,
                std::chrono::milliseconds initial_delay = std::chrono::milliseconds(0),
                Spacing spacing = Spacing::fixed_rate);
  ~PeriodicTimer();

  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  void stop();
  bool stopped() const { return stop_.is_cancelled(); }

 private:
  CancelFlag stop_;
  std::thread thread_;
};

}  // namespace zorvane::runtime
