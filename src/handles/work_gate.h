// The new-work gate: shared flags that pause new work while the program
// updates itself, must be updated first, or moves the models folder; and the
// count of active work that the updater and the models-folder move show as
// their blockers.
//
// A WorkGate is four shared handles: copies held by the application state,
// the download manager, the job queue and the updater all see the same
// values. Lock-free; every member may be used from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/try.h"
#include "json/json.h"

namespace zorvane::handles {

inline constexpr std::string_view kUpdateInstallingText =
    "Zorvane is installing an update, so new work is paused.";
inline constexpr std::string_view kModelsMovingText =
    "Zorvane is moving the model files, so new work is paused.";

struct WorkGate {
  std::shared_ptr<std::atomic<bool>> update_installing = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> update_required = std::make_shared<std::atomic<bool>>(false);
  // Set only by begin_models_relocation.
  std::shared_ptr<std::atomic<bool>> models_relocating = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::size_t>> engine_installs =
      std::make_shared<std::atomic<std::size_t>>(0);
};

// Clears models_relocating when it goes away. Move-only.
class RelocationGuard {
 public:
  explicit RelocationGuard(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  RelocationGuard(RelocationGuard&&) noexcept = default;
  RelocationGuard& operator=(RelocationGuard&&) = delete;
  RelocationGuard(const RelocationGuard&) = delete;
  ~RelocationGuard() {
    if (flag_) flag_->store(false);
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// Success, or the installing text (which wins) or the moving text. The
// engine-install count is not consulted.
Status check_new_work_allowed(const WorkGate& gate);

// Takes the relocation flag by compare-and-swap; of two simultaneous calls
// exactly one gets the guard. Refused with the moving text while a move
// holds the flag, and with the installing text (flag left clear) while an
// update installs or is required.
Result<RelocationGuard> begin_models_relocation(const WorkGate& gate);

enum class BusyKind { render_jobs, upscales, model_downloads, engine_installs, models_relocation };

struct BusyReason {
  BusyKind kind = BusyKind::render_jobs;
  std::uint64_t count = 0;
  bool operator==(const BusyReason&) const = default;
};

// Kinds in the order above, each present only with a count above 0.
using ActiveWorkCounts = std::vector<BusyReason>;

// What the job list, the download list and the engine slot contribute.
struct WorkTallies {
  std::uint64_t queued_or_running_jobs = 0;
  std::uint64_t jobs_with_upscale_state = 0;
  std::uint64_t active_downloads = 0;  // queued, downloading or verifying
  bool engine_running_job = false;
};

// The engine slot running with no counted job still counts as one render.
ActiveWorkCounts count_active_work(const WorkTallies& tallies, const WorkGate& gate);

// {"kind":"renderJobs","count":2}
std::string serialize_busy_reason(const BusyReason& reason);

}  // namespace zorvane::handles

template <>
struct zorvane::json::Enum<zorvane::handles::BusyKind> {
  using K = zorvane::handles::BusyKind;
  static constexpr std::array names = {
      json::EnumName<K>{K::render_jobs, "renderJobs"},
      json::EnumName<K>{K::upscales, "upscales"},
      json::EnumName<K>{K::model_downloads, "modelDownloads"},
      json::EnumName<K>{K::engine_installs, "engineInstalls"},
      json::EnumName<K>{K::models_relocation, "modelsRelocation"},
  };
};

template <>
struct zorvane::json::Record<zorvane::handles::BusyReason> {
  static constexpr std::string_view name = "BusyReason";
  static constexpr auto fields =
      std::make_tuple(json::req("kind", &zorvane::handles::BusyReason::kind),
                      json::req("count", &zorvane::handles::BusyReason::count));
};
