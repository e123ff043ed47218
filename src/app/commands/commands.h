// The command areas. Each file app/commands/<area>.cpp lists every command
// of its area once (name, how it runs, body), built or not yet built, so a
// feature adds or fills in its own commands without touching another
// area's file. A new area adds its function here and to kAreas in
// command_table.cpp.
#pragma once

#include <span>

#include "app/command_table.h"

namespace zorvane::app {

std::span<const CommandSpec> settings_commands();
std::span<const CommandSpec> hardware_commands();
std::span<const CommandSpec> shell_commands();
std::span<const CommandSpec> job_commands();
std::span<const CommandSpec> media_commands();
std::span<const CommandSpec> model_commands();
std::span<const CommandSpec> engine_commands();
std::span<const CommandSpec> updater_commands();
std::span<const CommandSpec> relocation_commands();
std::span<const CommandSpec> agent_commands();
std::span<const CommandSpec> copilot_commands();

}  // namespace zorvane::app
