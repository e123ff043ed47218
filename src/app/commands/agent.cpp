// The local agent server's commands.

#include "app/commands/commands.h"

namespace zorvane::app {

std::span<const CommandSpec> agent_commands() {
  using enum CommandRuns;
  static constexpr CommandSpec kCommands[] = {
      // Not built yet.
      {"get_agent_server_status", now},
      {"start_agent_server", task},
      {"stop_agent_server", now},
      {"get_agent_api_token", now},
      {"regenerate_agent_api_token", now},
      {"test_agent_server_connection", task},
  };
  return kCommands;
}

}  // namespace zorvane::app
