#include "engine/engine_job_slot.h"

namespace zorvane::engine {

EngineJobSlot::EngineJobSlot(MonotonicNow now)
    : now_(now ? std::move(now) : MonotonicNow([] { return std::chrono::steady_clock::now(); })),
      job_(std::nullopt, "Lock poisoned"),
      last_activity_(now_(), "Lock poisoned") {}

void EngineJobSlot::set_engine_job(platform::ProcessJob job) {
  cancelled_.exchange(false);
  running_.exchange(true);
  std::optional<platform::ProcessJob> older;
  if (auto guard = job_.lock()) {
    older = std::exchange(**guard, std::move(job));
  }
  // Either the older job or (poisoned lock) the new one ends here, outside
  // the lock.
  older.reset();
  touch_engine_activity();
}

void EngineJobSlot::clear_engine_job() {
  running_.exchange(false);
  std::optional<platform::ProcessJob> held;
  if (auto guard = job_.lock()) held = std::exchange(**guard, std::nullopt);
  held.reset();
  touch_engine_activity();
}

void EngineJobSlot::touch_engine_activity() {
  const auto now = now_();
  if (auto guard = last_activity_.lock()) **guard = now;
}

std::uint64_t EngineJobSlot::engine_idle_time() const {
  auto guard = last_activity_.lock();
  if (!guard) return 0;
  const auto elapsed = now_() - **guard;
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

bool EngineJobSlot::engine_job_active() const {
  auto guard = job_.lock();
  return guard && (*guard)->has_value();
}

Result<bool> EngineJobSlot::release() {
  std::optional<platform::ProcessJob> held;
  {
    auto guard = ZTRY(job_.lock());
    held = std::exchange(*guard, std::nullopt);
    if (!held) return false;
    cancelled_.exchange(true);
    running_.exchange(false);
  }
  held->terminate();
  return true;
}

bool EngineJobSlot::release_if_idle(std::uint64_t limit_secs) {
  // Read before the job lock: the two locks are never held together. A job
  // starting after this reading sets `running` before it stores itself, so
  // the test below still sees it.
  const std::uint64_t idle = engine_idle_time();
  std::optional<platform::ProcessJob> held;
  {
    auto guard = job_.lock();
    if (!guard || !(*guard)->has_value() || running_.load() || idle < limit_secs) return false;
    held = std::exchange(**guard, std::nullopt);
    cancelled_.exchange(true);
    running_.exchange(false);
  }
  held->terminate();
  return true;
}

Result<bool> panic_release_resources(EngineJobSlot& slot) { return slot.release(); }

}  // namespace zorvane::engine
