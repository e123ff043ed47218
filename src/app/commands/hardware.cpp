#include "app/commands/hardware.h"

#include <exception>

#include "config/app_settings.h"
#include "json/json.h"
#include "app/dispatcher.h"
#include "system/drives.h"
#include "system/hardware_assessment.h"
#include "system/telemetry.h"

namespace zorvane::app {

std::string get_live_telemetry_body(bool engine_running) {
  return json::to_compact(system::live_telemetry_sample(engine_running));
}

std::string run_hardware_check_body(const std::filesystem::path& models_dir) {
  return json::to_compact(system::assess_hardware(models_dir));
}

std::string check_render_preflight_body(const system::RenderBudgetRequest& req) {
  return json::to_compact(system::check_render_preflight(req));
}

std::string get_storage_choices_body(const std::filesystem::path& default_models_dir,
                                     const std::filesystem::path& default_outputs_dir) {
  return json::to_compact(system::list_drives(default_models_dir, default_outputs_dir));
}

void register_hardware_commands(Dispatcher& dispatcher) {
  dispatcher.add("run_hardware_check", CommandRuns::now,
                 [](CommandContext& c) -> Result<std::string> {
                   const AppState* state = ZTRY(c.state());
                   const config::AppSettings settings = ZTRY(clone_app_settings(*state));
                   return run_hardware_check_body(settings.models_dir);
                 });
  dispatcher.add("check_render_preflight", CommandRuns::now,
                 [](CommandContext& c) -> Result<std::string> {
                   const auto req = ZTRY(c.args().required<system::RenderBudgetRequest>("req"));
                   return check_render_preflight_body(req);
                 });
  dispatcher.add("get_storage_choices", CommandRuns::task,
                 [](CommandContext&) -> Result<std::string> {
                   try {
                     const config::AppSettings defaults = config::default_settings();
                     return get_storage_choices_body(defaults.models_dir, defaults.outputs_dir);
                   } catch (const std::exception& e) {
                     return fail(std::string("Drive scan failed: ") + e.what());
                   }
                 });
}

}  // namespace zorvane::app
