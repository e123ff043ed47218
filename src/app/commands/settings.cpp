// The settings commands: the front end reads the whole record and replaces
// it whole; the models folder changes only through the relocation.

#include "app/commands/commands.h"
#include "app/dispatcher.h"
#include "config/folder_settings.h"
#include "config/settings_file.h"

namespace zorvane::app {
namespace {

Result<std::string> get_settings(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  config::AppSettings copy = ZTRY(clone_app_settings(*state));
  return config::write_app_settings_json(copy);
}

Result<std::string> update_settings(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  config::AppSettings incoming = ZTRY(c.args().required<config::AppSettings>("newSettings"));
  auto guard = ZTRY(state->settings->lock());
  incoming.models_dir = guard->models_dir;
  // Only a folder the page changes is checked: one already stored must not
  // keep every other setting from being saved.
  if (incoming.engines_dir != guard->engines_dir)
    ZTRY_VOID(config::check_studio_folder("engines", incoming.engines_dir));
  if (incoming.outputs_dir != guard->outputs_dir)
    ZTRY_VOID(config::check_studio_folder("outputs", incoming.outputs_dir));
  ZTRY_VOID(config::save_settings(config::settings_file_path(), incoming));
  *guard = incoming;
  return config::write_app_settings_json(incoming);
}

}  // namespace

std::span<const CommandSpec> settings_commands() {
  using enum CommandRuns;
  static constexpr CommandSpec kCommands[] = {
      {"get_settings", now, get_settings},
      {"update_settings", now, update_settings},
  };
  return kCommands;
}

}  // namespace zorvane::app
