// The engine commands: status, rollback, the post-update plan, install,
// doctor and the disk cache. The settings and the catalogue are copied
// under their locks one after the other (never held together), then the
// engine manager or the installer answers.

#include <tuple>

#include "app/commands/commands.h"
#include "app/dispatcher.h"
#include "engine/engine_result_records.h"
#include "engine/manager.h"
#include "engine/pellum_doctor.h"
#include "installer/engine_cache.h"
#include "installer/engine_install.h"
#include "models/storage.h"
#include "platform/known_folders.h"

namespace zorvane::app {
namespace {

// Holds copies rather than references, so a command can go on using them after the locks are
// released, however long its work on the engines folder takes.
struct EngineInputs {
  std::filesystem::path engines_dir;
  catalog::RemoteManifest catalog;
};

// The settings are read first, so when both reads would fail the caller gets the settings error.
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
  // Built after the rollback from the same copied folder and catalogue, so the answer describes
  // what the rollback left. A failed rollback returns its error above and no status.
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
  // Reading and clearing are one step, so of two overlapping calls only one can see true; the
  // other answers a plan with both engines false.
  const bool pending = state->post_update_pending->exchange(false);
  engine::PostUpdateEnginePlan plan;
  // Pellum must also be installed already, while ffmpeg need not be. With the flag pending, pellum
  // not installed and both reported outdated, the plan has pellum false and ffmpeg true. The
  // pinned versions are filled in either way.
  plan.pellum = status.pellum_installed && pending && status.pellum_outdated;
  plan.ffmpeg = pending && status.ffmpeg_outdated;
  plan.pellum_version = status.pellum_pinned_version;
  plan.ffmpeg_version = status.ffmpeg_pinned_version;
  return json_answer(plan);
}

// Runs on the task pool; the download, the unpacking and the rename retries
// block this task's thread only.
Result<std::string> install_managed_engine(CommandContext& c) {
  const std::string engine = ZTRY(c.args().text("engine"));
  AppState* state = ZTRY(c.state());
  installer::EngineInstallContext context;
  context.gate = state->work_gate;
  context.installing_engines = state->installing_engines;
  // A callback rather than a copied path: each call reads the settings as they are at that moment
  // and can itself fail. It captures the state pointer, so the state must outlive the install.
  context.engines_dir = [state]() -> Result<std::filesystem::path> {
    return ZTRY(clone_app_settings(*state)).engines_dir;
  };
  // Reads the catalogue afresh on each call, under the same lifetime rule as the folder callback.
  context.catalog = [state] { return clone_catalog(*state); };
  context.app_version = kAppVersion;
  // The capture copies the app handle, so the callback does not depend on the command context.
  context.on_progress = [app = c.app()](const installer::EngineInstallProgress& progress) {
    app.emit(installer::kEngineInstallProgressEvent, json::to_compact(progress));
  };
  return json_answer(ZTRY(installer::run_engine_install(engine, context)));
}

Result<std::string> run_pellum_doctor(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  const config::AppSettings settings = ZTRY(clone_app_settings(*state));
  const catalog::RemoteManifest catalog = ZTRY(clone_catalog(*state));
  const auto program = engine::find_active_engine_exe(settings.engines_dir, catalog.engines);
  // Only the engine is required here. Whatever the ffmpeg search gives is passed on to the doctor
  // without a test.
  if (!program) return fail("pellum engine is not installed yet. Install it in Pre-flight first.");
  const auto ffmpeg = engine::find_ffmpeg_exe(settings.engines_dir, catalog.engines);
  return json_answer(ZTRY(engine::run_engine_doctor(*program, ffmpeg, settings.models_dir)));
}

// A running engine may be reading its cache; a job between engine passes
// soon will be.
bool engine_work_running(const AppState& state) {
  // The slot answers without a job snapshot. The queue is still asked when the slot is idle,
  // because a job keeps its running status between two engine passes.
  if (state.engine_runtime->running()) return true;
  for (const auto& job : state.queue->snapshot_jobs()) {
    // Jobs in any other status, such as those still waiting, do not count.
    if (job.status == queue::JobStatus::running) return true;
  }
  return false;
}

Result<std::string> clear_pellum_disk_cache(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  if (engine_work_running(*state)) {
    return fail(
        "The engine's disk cache cannot be cleared while a render or upscale is running. Try "
        "again when it has finished.");
  }
  const config::AppSettings settings = ZTRY(clone_app_settings(*state));
  // These folders go to the cache clearing beside the cache directories, each with the words that
  // name it. They come from the settings as they stand now, so a folder the user has moved is
  // listed at its new place.
  std::vector<installer::ProtectedFolder> guarded = {
      {settings.models_dir, "the models folder"},
      {settings.engines_dir, "the engines folder"},
      {settings.outputs_dir, "the outputs folder"},
      {platform::data_folder(), "Zorvane's data folder"},
  };
  // When the home folder cannot be determined the list goes without it, and the command still
  // runs.
  if (auto home = platform::profile_folder()) guarded.push_back({*home, "the home folder"});
  return json_answer(ZTRY(installer::clear_engine_cache(models::engine_cache_dirs(), guarded)));
}

}  // namespace

std::span<const CommandSpec> engine_commands() {
  using enum CommandRuns;
  // Static, because the returned span points into this array; an ordinary local would be gone when
  // the caller reads it.
  static constexpr CommandSpec kCommands[] = {
      {"get_engine_status", now, get_engine_status},
      {"rollback_pellum_engine", now, rollback_pellum_engine},
      {"take_post_update_engine_plan", now, take_post_update_engine_plan},
      {"install_managed_engine", task, install_managed_engine},
      {"run_pellum_doctor", task, run_pellum_doctor},
      {"clear_pellum_disk_cache", now, clear_pellum_disk_cache},
  };
  return kCommands;
}

}  // namespace zorvane::app
