// Commands whose whole body is a change of AppState itself.

#include "app/commands/commands.h"
#include "app/dispatcher.h"
#include "app/commands/hardware.h"

namespace zorvane::app {
namespace {

// Sets the flag whether or not a move runs; a move clears it when it
// starts, so a cancel sent while nothing moves has no later effect.
Result<std::string> cancel_models_relocation(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  state->relocation_cancel->store(true);
  return std::string("null");
}

// Ends the engine's process group: true when the slot held a job.
Result<std::string> panic_release_command(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  bool released = ZTRY(zorvane::engine::panic_release_resources(*state->engine_runtime));
  return std::string(released ? "true" : "false");
}

// One sample now, with the engine slot's answer to whether it holds a job.
Result<std::string> get_live_telemetry(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  return get_live_telemetry_body(state->engine_runtime->engine_job_active());
}

}  // namespace

void register_shell_commands(Dispatcher& dispatcher) {
  dispatcher.add("panic_release_resources", CommandRuns::now, panic_release_command);
  dispatcher.add("cancel_models_relocation", CommandRuns::now, cancel_models_relocation);
  dispatcher.add("get_live_telemetry", CommandRuns::now, get_live_telemetry);
}

}  // namespace zorvane::app
