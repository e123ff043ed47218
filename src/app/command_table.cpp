/*
 * Joins the areas' lists into one table on first use. Name lookup and the registration of all
 * commands both walk that table in area order. It is not changed once built, so spans and spec
 * pointers into it stay valid while the program runs.
 */
#include "app/command_table.h"

#include <array>
#include <vector>

#include "app/commands/commands.h"
#include "app/dispatcher.h"

namespace zorvane::app {
namespace {

using AreaList = std::span<const CommandSpec> (*)();

// The size must match the list: one too large leaves a null entry, which concatenate_areas would
// call.
constexpr std::array<AreaList, 11> kAreas = {
    settings_commands,   hardware_commands, shell_commands,   job_commands,
    media_commands,      model_commands,    engine_commands,  updater_commands,
    relocation_commands, agent_commands,    copilot_commands,
};

std::vector<CommandSpec> concatenate_areas() {
  std::vector<CommandSpec> all;
  for (AreaList area : kAreas) {
    const auto specs = area();
    all.insert(all.end(), specs.begin(), specs.end());
  }
  return all;
}

}  // namespace

std::span<const CommandSpec> command_table() {
  static const std::vector<CommandSpec> table = concatenate_areas();
  return table;
}

const CommandSpec* find_command_spec(std::string_view name) {
  // The first match wins if two areas declare the same name.
  for (const CommandSpec& spec : command_table()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

void register_area(Dispatcher& dispatcher, std::span<const CommandSpec> area) {
  for (const CommandSpec& spec : area) {
    if (spec.body) dispatcher.add(spec.name, spec.runs, spec.body);
  }
}

void register_commands(Dispatcher& dispatcher) { register_area(dispatcher, command_table()); }

}  // namespace zorvane::app
