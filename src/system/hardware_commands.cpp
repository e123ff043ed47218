/*
 * Turns hardware queries into compact JSON strings: each function makes one call for a result and
 * serialises it, keeping no state of its own.
 */
#include "system/hardware_commands.h"

#include "json/json.h"
#include "system/drives.h"
#include "system/hardware_assessment.h"
#include "system/telemetry.h"

namespace zorvane {

std::string get_live_telemetry_body(bool engine_running) {
  return json::to_compact(live_telemetry_sample(engine_running));
}

std::string run_hardware_check_body(const std::filesystem::path& models_dir) {
  return json::to_compact(assess_hardware(models_dir));
}

// A blocking verdict is still returned as ordinary JSON here; guardrails_refusal is what words one
// as a refusal.
std::string check_render_preflight_body(const RenderBudgetRequest& req) {
  return json::to_compact(check_render_preflight(req));
}

std::string get_storage_choices_body(const std::filesystem::path& default_models_dir,
                                     const std::filesystem::path& default_outputs_dir) {
  return json::to_compact(list_drives(default_models_dir, default_outputs_dir));
}

}  // namespace zorvane
