/*
 * Answers the hardware commands in two layers. The outer functions take plain values, call the
 * system layer and return its record as compact JSON, without touching the application state or
 * its locks. The command functions below them read the arguments or the state first, so a failure
 * there ends the command before any measuring starts. The commands registered here all run on the
 * delivering thread, which waits for each answer.
 */
#include "app/commands/hardware.h"

#include <exception>

#include "app/commands/commands.h"
#include "app/dispatcher.h"
#include "config/app_settings.h"
#include "json/json.h"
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

namespace {

Result<std::string> run_hardware_check(CommandContext& c) {
  const AppState* state = ZTRY(c.state());
  // Working from a copy means the settings lock is not held while the hardware is assessed.
  const config::AppSettings settings = ZTRY(clone_app_settings(*state));
  return run_hardware_check_body(settings.models_dir);
}

Result<std::string> check_render_preflight(CommandContext& c) {
  // Needs no application state: the answer depends on the request and the system check alone.
  const auto req = ZTRY(c.args().required<system::RenderBudgetRequest>("req"));
  return check_render_preflight_body(req);
}

// One sample now, with the engine slot's answer to whether it holds a job.
Result<std::string> get_live_telemetry(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  return get_live_telemetry_body(state->engine_runtime->engine_job_active());
}

}  // namespace

std::span<const CommandSpec> hardware_commands() {
  using enum CommandRuns;
  // Static storage keeps the returned span valid after the function ends.
  static constexpr CommandSpec kCommands[] = {
      {"run_hardware_check", now, run_hardware_check},
      {"get_live_telemetry", now, get_live_telemetry},
      {"check_render_preflight", now, check_render_preflight},
  };
  return kCommands;
}

}  // namespace zorvane::app
