// Registration of the command bodies, one function per area.
#pragma once

namespace zorvane::app {

class Dispatcher;

// get_settings, update_settings.
void register_settings_commands(Dispatcher& dispatcher);
// Bodies that only touch AppState itself: cancel_models_relocation,
// panic_release_resources, get_live_telemetry.
void register_shell_commands(Dispatcher& dispatcher);
// get_engine_status, rollback_pellum_engine, take_post_update_engine_plan.
void register_engine_commands(Dispatcher& dispatcher);
// list_render_jobs.
void register_job_commands(Dispatcher& dispatcher);
// save_hf_token.
void register_secret_commands(Dispatcher& dispatcher);
// submit_render_job, upscale_render_job, submit_upscale_file,
// get_upscale_status, probe_media_duration, reveal_in_explorer,
// save_recorded_audio, delete_render_job.
void register_render_commands(Dispatcher& dispatcher);

}  // namespace zorvane::app
