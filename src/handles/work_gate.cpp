#include "handles/work_gate.h"

namespace zorvane::handles {

Status check_new_work_allowed(const WorkGate& gate) {
  if (gate.update_installing->load() || gate.update_required->load()) {
    return fail(std::string(kUpdateInstallingText));
  }
  if (gate.models_relocating->load()) return fail(std::string(kModelsMovingText));
  return {};
}

Result<RelocationGuard> begin_models_relocation(const WorkGate& gate) {
  bool expected = false;
  if (!gate.models_relocating->compare_exchange_strong(expected, true)) {
    return fail(std::string(kModelsMovingText));
  }
  RelocationGuard guard(gate.models_relocating);
  if (gate.update_installing->load() || gate.update_required->load()) {
    return fail(std::string(kUpdateInstallingText));  // the guard clears the flag
  }
  return Result<RelocationGuard>(std::move(guard));
}

ActiveWorkCounts count_active_work(const WorkTallies& tallies, const WorkGate& gate) {
  std::uint64_t renders = tallies.queued_or_running_jobs;
  if (tallies.engine_running_job && renders == 0 && tallies.jobs_with_upscale_state == 0) {
    renders = 1;
  }
  const std::pair<BusyKind, std::uint64_t> all[] = {
      {BusyKind::render_jobs, renders},
      {BusyKind::upscales, tallies.jobs_with_upscale_state},
      {BusyKind::model_downloads, tallies.active_downloads},
      {BusyKind::engine_installs, gate.engine_installs->load()},
      {BusyKind::models_relocation, gate.models_relocating->load() ? 1u : 0u},
  };
  ActiveWorkCounts counts;
  for (const auto& [kind, count] : all) {
    if (count != 0) counts.push_back({kind, count});
  }
  return counts;
}

std::string serialize_busy_reason(const BusyReason& reason) { return json::to_compact(reason); }

}  // namespace zorvane::handles
