// The commands of the desktop around the page: releasing the engine's
// resources at once and showing a file in the file manager.

#include <fmt/format.h>

#include "app/commands/commands.h"
#include "app/dispatcher.h"
#include "platform/reveal.h"
#include "queue/input_files.h"

namespace zorvane::app {
namespace {

namespace fs = std::filesystem;

// Ends the engine's process group: true when the slot held a job.
Result<std::string> panic_release_command(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  bool released = ZTRY(zorvane::engine::panic_release_resources(*state->engine_runtime));
  return std::string(released ? "true" : "false");
}

Result<std::string> reveal_in_explorer(CommandContext& c) {
  auto path = ZTRY(c.args().text("path"));
  ZTRY_VOID(queue::refuse_nul_in_path("requested", path));
  // An existing file is shown selected in the folder that holds it; any
  // other path is opened as it is, and a missing one fails.
  if (auto opened = platform::reveal_in_file_manager(fs::path(path)); !opened)
    return fail(fmt::format("Failed opening folder: {}", opened.error()));
  return std::string("null");
}

}  // namespace

std::span<const CommandSpec> shell_commands() {
  using enum CommandRuns;
  static constexpr CommandSpec kCommands[] = {
      {"panic_release_resources", now, panic_release_command},
      {"reveal_in_explorer", now, reveal_in_explorer},
  };
  return kCommands;
}

}  // namespace zorvane::app
