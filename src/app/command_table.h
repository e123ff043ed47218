// The application's fixed command set: every name the front end may send
// and whether it answers at once or as a task. Bodies are registered per
// area by register_commands().
#pragma once

#include <span>
#include <string_view>

namespace zorvane::app {

// Synchronous commands answer on the delivering thread; task commands on
// the task pool, later.
enum class CommandRuns { now, task };

class Dispatcher;

struct CommandSpec {
  std::string_view name;
  CommandRuns runs;
};

// All 59 commands, grouped by area.
std::span<const CommandSpec> command_table();

// nullptr for a name that is not a command (exact, case-sensitive match).
const CommandSpec* find_command_spec(std::string_view name);

// Registers every command whose body is built into this program.
void register_commands(Dispatcher& dispatcher);

}  // namespace zorvane::app
