// The models-folder relocation commands and the drive scan they start
// from.

#include <exception>

#include "app/commands/commands.h"
#include "app/commands/hardware.h"
#include "app/dispatcher.h"
#include "config/app_settings.h"

namespace zorvane::app {
namespace {

Result<std::string> get_storage_choices(CommandContext&) {
  try {
    const config::AppSettings defaults = config::default_settings();
    return get_storage_choices_body(defaults.models_dir, defaults.outputs_dir);
  } catch (const std::exception& e) {
    return fail(std::string("Drive scan failed: ") + e.what());
  }
}

// Sets the flag whether or not a move runs; a move clears it when it
// starts, so a cancel sent while nothing moves has no later effect.
Result<std::string> cancel_models_relocation(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  state->relocation_cancel->store(true);
  return std::string("null");
}

}  // namespace

std::span<const CommandSpec> relocation_commands() {
  using enum CommandRuns;
  static constexpr CommandSpec kCommands[] = {
      {"get_storage_choices", task, get_storage_choices},
      {"cancel_models_relocation", now, cancel_models_relocation},
      // Not built yet.
      {"plan_models_move", task},
      {"move_models_dir", task},
      {"scan_stranded_models", task},
      {"merge_stranded_models", task},
      {"delete_stranded_models", task},
  };
  return kCommands;
}

}  // namespace zorvane::app
