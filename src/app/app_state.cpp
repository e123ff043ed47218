/*
 * Builds the shared application state from the settings file and offers locked copies and a work
 * count of it. build_app_state loads the settings, applies the start-up migrations, and only then
 * moves the record behind its lock and connects the queue, downloads and agent server to it. The
 * callbacks given to those parts hold single handles such as the settings or the gate, not the
 * state itself. The later readers take a lock, copy and let go.
 */
#include "app/app_state.h"

#include "base/logging.h"
#include "catalog/embedded_manifest.h"
#include "models/hub.h"
#include "models/resolver.h"

namespace zorvane::app {

// Without the installed engine the answer is false and no model files are looked at.
bool setup_done_from_disk(const config::AppSettings& settings) {
  const catalog::RemoteManifest catalog = catalog::build_embedded_manifest();
  if (!engine::build_engine_status(settings.engines_dir, catalog, kAppVersion).pellum_installed) {
    return false;
  }
  bool done = false;
  for (std::string_view kind : {"ref2va", "fl2va", "h3_image", "upscale", "ideogram_image"}) {
    const bool completes = kind == "ref2va" || kind == "fl2va" || kind == "h3_image";
    // The readiness call stands before `completes`, so all five kinds are examined, but "upscale"
    // and "ideogram_image" can never make the set-up count as done.
    if (models::feature_ready_any_quant(catalog, settings.models_dir, kind) && completes)
      done = true;
  }
  return done;
}

BuiltAppState build_app_state(AppStateOptions options) {
  auto log = base::logging::get("lib");
  const std::filesystem::path path = config::settings_file_path();
  config::LoadedSettings loaded = config::load_settings_from(path, *options.clock);
  config::AppSettings settings = std::move(loaded.settings);

  // Saving defaults or a repair over a file we could not read (or could not
  // back up) would destroy the user's only copy; such a run keeps its
  // migrations in memory and the next start tries again.
  const bool may_save = loaded.outcome != config::SettingsLoadOutcome::unreadable &&
                        loaded.outcome != config::SettingsLoadOutcome::repaired_unsaved;
  // Captures the settings by reference and writes them as they are at the call, so it must not be
  // used once they have been moved into the state. A failed save is only logged and start-up goes
  // on.
  auto save = [&](std::string_view what) {
    if (!may_save) return;
    if (auto saved = config::save_settings(path, settings); !saved) {
      log->warn("could not save the {}: {}", what, saved.error());
    }
  };

  // Only an absent flag is worked out; a stored false stays false and is not tested against the
  // disk again.
  if (!settings.setup_completed.has_value()) {
    if (!options.setup_already_done) options.setup_already_done = setup_done_from_disk;
    settings.setup_completed = options.setup_already_done(settings);
    save("setup flag");
  }

  bool post_update = false;
  // An absent version differs from any text, so a settings file that has never recorded one also
  // counts as a version change. The pending mark is set even if the save fails or is skipped.
  if (settings.last_app_version != std::optional<std::string>(std::string(kAppVersion))) {
    settings.last_app_version = std::string(kAppVersion);
    save("app version");
    post_update = true;
  }

  BuiltAppState built;
  // These values and the outputs folder are copied out now because the settings record is moved
  // away a few steps below.
  built.agent_auto_start = settings.mcp_enabled;
  built.agent_port = settings.mcp_port;
  built.settings_outcome = loaded.outcome;
  const std::filesystem::path outputs_dir = settings.outputs_dir;
  auto state = std::make_shared<AppState>();
  state->settings = std::make_shared<runtime::Guarded<config::AppSettings>>(
      std::move(settings), "Settings lock poisoned");
  state->catalog = std::make_shared<runtime::Guarded<catalog::RemoteManifest>>(
      catalog::build_embedded_manifest(), "Manifest lock poisoned");
  state->queue = std::make_shared<queue::JobQueue>(queue::open_job_queue(outputs_dir));
  state->queue->set_gate(state->work_gate);
  // Reads the folder at each call, so a later change of the setting takes effect; a poisoned lock
  // gives no folder. Capturing only the settings handle avoids a cycle, since the state owns the
  // queue and the queue keeps this callback.
  state->queue->set_outputs_folder(
      [settings = state->settings]() -> std::optional<std::filesystem::path> {
        auto guard = settings->lock();
        if (!guard) return std::nullopt;
        return (**guard).outputs_dir;
      });
  state->post_update_pending->store(post_update);
  // The default store is wrapped in a shared pointer that owns nothing: built from an empty one,
  // it points at the system store and never deletes it. file_ops below does the same.
  state->credentials = options.credentials
                           ? options.credentials
                           : std::shared_ptr<platform::CredentialStore>(
                                 std::shared_ptr<void>(), &platform::system_credential_store());
  state->file_ops = options.file_ops ? options.file_ops
                                     : std::shared_ptr<platform::FileOps>(
                                           std::shared_ptr<void>(), &platform::real_file_ops());
  // The token is read from the store when the callback runs, so none is kept here. New downloads
  // ask the same gate that the queue uses.
  state->downloads =
      std::make_shared<downloads::DownloadManager>(downloads::DownloadManager::Options{
          .services = {.read_token =
                           [credentials = state->credentials] {
                             return models::read_hf_token(*credentials);
                           },
                       .disk_info = system::disk_info_for_dir},
          .check_new_work = [gate = state->work_gate] {
            return handles::check_new_work_allowed(gate);
          }});
  state->agent_server = agent::new_agent_server(state->credentials);
  built.state = std::move(state);
  return built;
}

// The copy is made while the guard is held, so callers can use it without holding the lock.
Result<config::AppSettings> clone_app_settings(const AppState& state) {
  auto guard = ZTRY(state.settings->lock());
  return *guard;
}

// The two job tallies are independent: a running job with an upscale state raises both. Two queued
// jobs, one running and one finished with an upscale state give 3 and 1.
handles::ActiveWorkCounts snapshot_busy_work(const AppState& state) {
  handles::WorkTallies tallies;
  for (const queue::RenderJobRecord& job : state.queue->snapshot_jobs()) {
    if (job.status == queue::JobStatus::queued || job.status == queue::JobStatus::running) {
      ++tallies.queued_or_running_jobs;
    }
    if (job.upscale_state.has_value()) ++tallies.jobs_with_upscale_state;
  }
  tallies.engine_running_job = state.engine_runtime->running();
  if (state.downloads) tallies.active_downloads = state.downloads->busy_count();
  return handles::count_active_work(tallies, state.work_gate);
}

Result<catalog::RemoteManifest> clone_catalog(const AppState& state) {
  auto guard = ZTRY(state.catalog->lock());
  return *guard;
}

}  // namespace zorvane::app
