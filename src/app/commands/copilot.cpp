// The prompt copilot's commands.

#include "app/commands/commands.h"

namespace zorvane::app {

std::span<const CommandSpec> copilot_commands() {
  using enum CommandRuns;
  static constexpr CommandSpec kCommands[] = {
      // Not built yet.
      {"get_copilot_config", now},
      {"set_openrouter_api_key", now},
      {"list_openrouter_models", task},
      {"enhance_prompt", task},
  };
  return kCommands;
}

}  // namespace zorvane::app
