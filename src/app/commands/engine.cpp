// The engine-status commands: the settings' engines folder and the
// catalogue are copied under their locks one after the other (never held
// together), then the engine manager answers.

#include <tuple>

#include "engine/manager.h"
#include "app/commands/commands.h"
#include "app/dispatcher.h"

namespace zorvane::app {

// What the front end installs once after the application itself was
// updated.
struct PostUpdateEnginePlan {
  bool pellum = false;
  bool ffmpeg = false;
  std::string pellum_version;
  std::string ffmpeg_version;
};

}  // namespace zorvane::app

template <>
struct zorvane::json::Record<zorvane::app::PostUpdateEnginePlan> {
  using P = zorvane::app::PostUpdateEnginePlan;
  static constexpr std::string_view name = "PostUpdateEnginePlan";
  static constexpr auto fields =
      std::make_tuple(json::req("pellum", &P::pellum), json::req("ffmpeg", &P::ffmpeg),
                      json::req("pellumVersion", &P::pellum_version),
                      json::req("ffmpegVersion", &P::ffmpeg_version));
};

namespace zorvane::app {
namespace {

struct EngineInputs {
  std::filesystem::path engines_dir;
  catalog::RemoteManifest catalog;
};

Result<EngineInputs> engine_inputs(const AppState& state) {
  EngineInputs in;
  in.engines_dir = ZTRY(clone_app_settings(state)).engines_dir;
  in.catalog = ZTRY(clone_catalog(state));
  return in;
}

Result<std::string> get_engine_status(CommandContext& c) {
  (void)c.app();
  AppState* state = ZTRY(c.state());
  EngineInputs in = ZTRY(engine_inputs(*state));
  return json_answer(engine::build_engine_status(in.engines_dir, in.catalog, kAppVersion));
}

Result<std::string> rollback_pellum_engine(CommandContext& c) {
  (void)c.app();
  AppState* state = ZTRY(c.state());
  EngineInputs in = ZTRY(engine_inputs(*state));
  (void)ZTRY(engine::rollback_engine(in.engines_dir, in.catalog.engines));
  return json_answer(engine::build_engine_status(in.engines_dir, in.catalog, kAppVersion));
}

// The flag is taken only after every lock was read, so a call that fails
// leaves it for a later one.
Result<std::string> take_post_update_engine_plan(CommandContext& c) {
  (void)c.app();
  AppState* state = ZTRY(c.state());
  EngineInputs in = ZTRY(engine_inputs(*state));
  engine::EngineStatus status =
      engine::build_engine_status(in.engines_dir, in.catalog, kAppVersion);
  const bool pending = state->post_update_pending->exchange(false);
  PostUpdateEnginePlan plan;
  plan.pellum = status.pellum_installed && pending && status.pellum_outdated;
  plan.ffmpeg = pending && status.ffmpeg_outdated;
  plan.pellum_version = status.pellum_pinned_version;
  plan.ffmpeg_version = status.ffmpeg_pinned_version;
  return json_answer(plan);
}

}  // namespace

std::span<const CommandSpec> engine_commands() {
  using enum CommandRuns;
  static constexpr CommandSpec kCommands[] = {
      {"get_engine_status", now, get_engine_status},
      {"rollback_pellum_engine", now, rollback_pellum_engine},
      {"take_post_update_engine_plan", now, take_post_update_engine_plan},
      // Not built yet.
      {"install_managed_engine", task},
      {"run_pellum_doctor", task},
      {"clear_pellum_disk_cache", now},
  };
  return kCommands;
}

}  // namespace zorvane::app
