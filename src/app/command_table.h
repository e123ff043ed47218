// The application's fixed command set: every name the front end may send,
// whether it answers at once or as a task, and its body. Each area declares
// its commands once, in its own file under app/commands/; the table is the
// concatenation of the areas' lists.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/try.h"

namespace zorvane::app {

// Synchronous commands answer on the delivering thread; task commands on
// the task pool, later.
enum class CommandRuns { now, task };

class CommandContext;
class Dispatcher;

// A command body: compact JSON text or one error text.
using CommandFn = Result<std::string> (*)(CommandContext&);

struct CommandSpec {
  std::string_view name;
  CommandRuns runs;
  // Null while the command is not built into this program: it is then not
  // registered and a request answers "Command {} not found".
  CommandFn body = nullptr;
  // A task that only reads and answers soon (a scan, a plan): it runs on a
  // small pool of its own, so that long tasks holding every thread of the
  // blocking pool (stalled downloads, say) never hold it back.
  bool quick = false;
};

// Every command of every area, area by area.
std::span<const CommandSpec> command_table();

// nullptr for a name that is not a command (exact, case-sensitive match).
const CommandSpec* find_command_spec(std::string_view name);

// Registers every command of `area` that has a body.
void register_area(Dispatcher& dispatcher, std::span<const CommandSpec> area);

// Registers every command whose body is built into this program.
void register_commands(Dispatcher& dispatcher);

}  // namespace zorvane::app
