#include "lib/app_state.h"

#include "lib/logging.h"

namespace zorvane {

BuiltAppState build_app_state(AppStateOptions options) {
  auto log = logging::get("lib");
  const std::filesystem::path path = settings_file_path();
  LoadedSettings loaded = load_settings_from(path, *options.clock);
  AppSettings settings = std::move(loaded.settings);

  // Saving defaults or a repair over a file we could not read (or could not
  // back up) would destroy the user's only copy; such a run keeps its
  // migrations in memory and the next start tries again.
  const bool may_save = loaded.outcome != SettingsLoadOutcome::unreadable &&
                        loaded.outcome != SettingsLoadOutcome::repaired_unsaved;
  auto save = [&](std::string_view what) {
    if (!may_save) return;
    if (auto saved = save_settings(path, settings); !saved) {
      log->warn("could not save the {}: {}", what, saved.error());
    }
  };

  if (!settings.setup_completed.has_value()) {
    settings.setup_completed = options.setup_already_done && options.setup_already_done(settings);
    save("setup flag");
  }

  bool post_update = false;
  if (settings.last_app_version != std::optional<std::string>(std::string(kAppVersion))) {
    settings.last_app_version = std::string(kAppVersion);
    save("app version");
    post_update = true;
  }

  BuiltAppState built;
  built.agent_auto_start = settings.mcp_enabled;
  built.agent_port = settings.mcp_port;
  built.settings_outcome = loaded.outcome;
  built.state = std::make_shared<AppState>();
  built.state->settings = std::make_shared<runtime::Guarded<AppSettings>>(std::move(settings),
                                                                          "Settings lock poisoned");
  built.state->post_update_pending->store(post_update);
  return built;
}

Result<AppSettings> clone_app_settings(const AppState& state) {
  auto guard = ZTRY(state.settings->lock());
  return *guard;
}

}  // namespace zorvane
