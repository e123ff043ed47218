// The render and upscale job commands: each copies what it needs from the
// application state under the shared locks, lets them go, and hands the
// work to the job queue.

#include <cstdio>

#include "app/commands/commands.h"
#include "app/dispatcher.h"
#include "downloads/download_manager.h"
#include "engine/manager.h"
#include "engine/pellum_run.h"
#include "queue/deletion.h"
#include "queue/submission.h"
#include "queue/upscale_rules.h"

namespace zorvane::app {
namespace {

// The settings and the catalogue as one submission sees them: settings
// lock first, catalogue lock inside it.
Result<queue::SettingsCatalogSnapshot> snapshot_settings_and_catalog(const AppState& state) {
  auto settings = ZTRY(state.settings->lock());
  auto catalog = ZTRY(state.catalog->lock());
  return queue::SettingsCatalogSnapshot{
      .engines_dir = settings->engines_dir,
      .models_dir = settings->models_dir,
      .outputs_dir = settings->outputs_dir,
      .gpu_load_mode = settings->gpu_load_mode,
      .catalog = *catalog,
      .live_preview = settings->live_preview,
      .upscale_low_vram = settings->upscale_low_vram,
  };
}

queue::SubmissionServices services_for(AppState& state, const CommandContext& c) {
  queue::SubmissionServices services;
  services.slot = state.engine_runtime;
  services.app = c.app();
  return services;
}

// The sharp live preview needs its decoder weights: when a render would
// use them and they are missing, they download beside the submission,
// which goes on either way (the download reports through its own events).
void start_preview_decoder_download(AppState& state, const queue::SettingsCatalogSnapshot& snapshot,
                                    const handles::AppHandle& app) {
  const auto engine_version =
      engine::read_active_engines(snapshot.engines_dir).active_pellum_version;
  auto decoder = engine::locate_preview_decoder(snapshot.catalog, snapshot.models_dir,
                                                snapshot.live_preview, engine_version);
  if (!decoder) return;
  auto started =
      state.downloads->download_models_with_progress({*decoder}, snapshot.models_dir, app);
  if (!started)
    std::fprintf(stderr, "[preview] TAEH3 decoder download not started: %s\n",
                 started.error().c_str());
}

Result<std::string> submit_render_job(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto input = ZTRY(c.args().required<queue::SubmitRenderInput>("input"));
  auto snapshot = ZTRY(snapshot_settings_and_catalog(*state));
  start_preview_decoder_download(*state, snapshot, c.app());
  auto record = ZTRY(queue::submit_render_job_impl(*state->queue, std::move(input), snapshot,
                                                   services_for(*state, c)));
  c.app().allow_files(queue::record_files(record));
  return queue::write_render_job_json(record);
}

// Every job record, newest first; a poisoned job list reads as empty.
Result<std::string> list_render_jobs(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  const std::vector<queue::RenderJobRecord> jobs = state->queue->list_render_jobs();
  c.app().allow_files(queue::record_files(jobs));
  return json_answer(jobs);
}

Result<std::string> delete_render_job(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto job_id = ZTRY(c.args().text("jobId"));
  auto left = ZTRY(queue::delete_render_job(*state->queue, job_id, *state->engine_runtime));
  c.app().allow_files(queue::record_files(left));
  return queue::write_render_job_list_json(left);
}

Result<std::string> upscale_render_job(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto job_id = ZTRY(c.args().text("jobId"));
  auto scale = ZTRY(c.args().optional_u32("scale"));
  auto snapshot = ZTRY(snapshot_settings_and_catalog(*state));
  auto record = ZTRY(queue::upscale_existing_result(*state->queue, job_id, scale.value_or(2),
                                                    snapshot, services_for(*state, c)));
  c.app().allow_files(queue::record_files(record));
  return queue::write_render_job_json(record);
}

Result<std::string> submit_upscale_file(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto input_path = ZTRY(c.args().text("inputPath"));
  auto scale = ZTRY(c.args().optional_u32("scale"));
  auto snapshot = ZTRY(snapshot_settings_and_catalog(*state));
  auto record = ZTRY(queue::submit_upscale_file_impl(*state->queue, input_path, scale.value_or(2),
                                                     snapshot, services_for(*state, c)));
  c.app().allow_files(queue::record_files(record));
  return queue::write_render_job_json(record);
}

Result<std::string> get_upscale_status(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto settings = ZTRY(state->settings->lock());
  const catalog::EngineCatalog engines = ZTRY(clone_catalog(*state)).engines;
  return json_answer(
      queue::check_upscale_availability(settings->engines_dir, settings->models_dir, engines));
}

}  // namespace

std::span<const CommandSpec> job_commands() {
  using enum CommandRuns;
  static constexpr CommandSpec kCommands[] = {
      {"submit_render_job", now, submit_render_job},
      {"list_render_jobs", now, list_render_jobs},
      {"delete_render_job", now, delete_render_job},
      {"upscale_render_job", now, upscale_render_job},
      {"submit_upscale_file", now, submit_upscale_file},
      {"get_upscale_status", now, get_upscale_status},
  };
  return kCommands;
}

}  // namespace zorvane::app
