// The live-telemetry loop: every period (2 s, first tick at once) it lets
// the idle guard release an engine that has idled past the user's limit,
// then takes one telemetry sample on the blocking pool and sends it to the
// front end as "live-telemetry". A release is announced as
// "guardrail-auto-unloaded" with the payload true.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "handles/app_handle.h"
#include "runtime/periodic_timer.h"
#include "runtime/worker_pool.h"

namespace zorvane::app {

inline constexpr std::chrono::milliseconds kTelemetryPeriod{2000};
// The idle limit when the settings cannot be read.
inline constexpr std::uint64_t kFallbackIdleLimitSecs = 180;

// What the loop reads and does, bound to the application state by the
// start-up (and to fakes by tests).
struct TelemetryLoopHooks {
  // idleUnloadSecs; kFallbackIdleLimitSecs when the settings lock is
  // poisoned. 0 turns the guard off.
  std::function<std::uint64_t()> idle_limit_secs;
  // Releases the engine only if it holds a process group, no job runs and
  // it has idled at least `limit` seconds, deciding and releasing under the
  // slot's lock in one step (so a job starting in between is never
  // killed). True when it released.
  std::function<bool(std::uint64_t limit)> release_if_idle;
  // Whether the slot holds an engine process group.
  std::function<bool()> engine_active;
  // One LiveTelemetry record as compact JSON, or nullopt when sampling
  // failed. Blocks; run on the blocking pool.
  std::function<std::optional<std::string>(bool engine_active)> sample;
};

// The hooks over the application state: the idle limit from its settings,
// the guard and the activity flag from its engine slot, and `sample`.
TelemetryLoopHooks telemetry_hooks_for(std::shared_ptr<AppState> state,
                                       std::function<std::optional<std::string>(bool)> sample);

// Runs until destroyed. Ticks never overlap: the loop waits for each sample.
class TelemetryLoop {
 public:
  TelemetryLoop(TelemetryLoopHooks hooks, handles::AppHandle app, runtime::WorkerPool& blocking,
                std::chrono::milliseconds period = kTelemetryPeriod);
  ~TelemetryLoop();
  TelemetryLoop(const TelemetryLoop&) = delete;
  TelemetryLoop& operator=(const TelemetryLoop&) = delete;

  // One tick, as the timer runs it; for tests that drive the loop by hand.
  static void tick(const TelemetryLoopHooks& hooks, const handles::AppHandle& app,
                   runtime::WorkerPool& blocking);

 private:
  std::unique_ptr<runtime::PeriodicTimer> timer_;
};

}  // namespace zorvane::app
