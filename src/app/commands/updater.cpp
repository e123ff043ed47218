// The application updater's commands.

#include "app/commands/commands.h"

namespace zorvane::app {

std::span<const CommandSpec> updater_commands() {
  using enum CommandRuns;
  static constexpr CommandSpec kCommands[] = {
      // Not built yet.
      {"updater_status", now},
      {"updater_check", task},
      {"updater_install", task},
  };
  return kCommands;
}

}  // namespace zorvane::app
