// The one place that holds the process job of the engine render now
// running, so that cancel and delete paths, the exit handler, the release
// command, the idle guard and the models-folder move can end it.
//
// Two independent locks (the job, the last-activity time) and two atomic
// flags; no operation holds both locks, and none calls out while locked.
// Shared through a std::shared_ptr; every member may be called from any
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/try.h"
#include "platform/process.h"
#include "runtime/guarded.h"

namespace zorvane::engine {

class EngineJobSlot {
 public:
  using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

  // `now` is a seam for tests; the steady clock by default.
  explicit EngineJobSlot(MonotonicNow now = {});

  // cancelled := false, running := true, then stores the job (a job held
  // before is closed, which kills its processes) and stamps the activity.
  // With a poisoned job lock the new job is closed instead of stored.
  void set_engine_job(platform::ProcessJob job);
  // running := false, closes and drops the held job (killing whatever the
  // engine left behind), stamps the activity. Leaves `cancelled` alone.
  void clear_engine_job();
  void touch_engine_activity();

  // Whole seconds since the last activity; 0 when that lock is poisoned.
  std::uint64_t engine_idle_time() const;
  // Whether a job is held; false when the job lock is poisoned.
  bool engine_job_active() const;

  bool running() const { return running_.load(); }
  bool cancelled() const { return cancelled_.load(); }

  // The release: takes the job out; when one was held, cancelled := true,
  // running := false, kills every process of the job and answers true.
  // An empty slot answers false and leaves the flags. A poisoned job lock
  // fails with "Lock poisoned".
  Result<bool> release();

  // The idle guard's release: decided and done under the job lock, so a job
  // that starts meanwhile is never the one ended. Releases (as release())
  // only when a job is held, none is running and the slot has been idle for
  // at least `limit_secs`; answers whether it released. False with a
  // poisoned job lock.
  bool release_if_idle(std::uint64_t limit_secs);

  // For tests of the poisoned paths.
  void poison_job_lock_for_tests() { job_.poison(); }
  void poison_activity_lock_for_tests() { last_activity_.poison(); }

 private:
  MonotonicNow now_;
  mutable runtime::Guarded<std::optional<platform::ProcessJob>> job_;
  mutable runtime::Guarded<std::chrono::steady_clock::time_point> last_activity_;
  std::atomic<bool> running_{false};
  std::atomic<bool> cancelled_{false};
};

// The body of the command of the same name and the release used at exit,
// by the idle guard, by deletion and by the models-folder move.
Result<bool> panic_release_resources(EngineJobSlot& slot);

}  // namespace zorvane::engine
