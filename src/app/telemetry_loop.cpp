/*
 * Ties the telemetry loop to the application state and runs its ticks on a periodic timer.
 * telemetry_hooks_for wraps the settings and the engine slot in closures; each tick then asks for
 * the limit, runs the guard, reads the activity flag and takes a sample, in that order.
 */
#include "app/telemetry_loop.h"

namespace zorvane::app {

TelemetryLoopHooks telemetry_hooks_for(std::shared_ptr<AppState> state,
                                       std::function<std::optional<std::string>(bool)> sample) {
  TelemetryLoopHooks hooks;
  hooks.idle_limit_secs = [state] {
    auto settings = state->settings->lock();
    return settings ? (*settings)->idle_unload_secs : kFallbackIdleLimitSecs;
  };
  hooks.release_if_idle = [slot = state->engine_runtime](std::uint64_t limit) {
    return slot->release_if_idle(limit);
  };
  hooks.engine_active = [slot = state->engine_runtime] { return slot->engine_job_active(); };
  hooks.sample = std::move(sample);
  return hooks;
}

void TelemetryLoop::tick(const TelemetryLoopHooks& hooks, const handles::AppHandle& app,
                         runtime::WorkerPool& blocking) {
  const std::uint64_t limit = hooks.idle_limit_secs();
  // A limit of 0 short-circuits the test, so the guard is not called at all.
  if (limit != 0 && hooks.release_if_idle(limit)) {
    app.emit("guardrail-auto-unloaded", "true");
  }
  // Read after the guard, so a release made in this tick already shows in the sample.
  const bool active = hooks.engine_active();
  // The task borrows hooks by reference, which holds because wait() keeps this call open until the
  // task has ended.
  auto sampled = blocking.submit([&hooks, active] { return hooks.sample(active); }).wait();
  if (sampled && sampled->has_value()) app.emit("live-telemetry", std::move(**sampled));
}

TelemetryLoop::TelemetryLoop(TelemetryLoopHooks hooks, handles::AppHandle app,
                             runtime::WorkerPool& blocking, std::chrono::milliseconds period)
    : timer_(std::make_unique<runtime::PeriodicTimer>(
          period, [hooks = std::move(hooks), app = std::move(app),
                   &blocking](const runtime::CancelFlag&) { tick(hooks, app, blocking); })) {}

TelemetryLoop::~TelemetryLoop() { timer_->stop(); }

}  // namespace zorvane::app
