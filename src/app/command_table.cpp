#include "app/command_table.h"

#include <array>

#include "app/commands/commands.h"
#include "app/dispatcher.h"
#include "app/commands/hardware.h"

namespace zorvane::app {
namespace {

using enum CommandRuns;

constexpr std::array<CommandSpec, 59> kCommands = {{
    // Settings, hardware and shell
    {"get_settings", now},
    {"update_settings", now},
    {"run_hardware_check", now},
    {"get_live_telemetry", now},
    {"check_render_preflight", now},
    {"panic_release_resources", now},
    {"reveal_in_explorer", now},
    {"probe_media_duration", now},
    {"save_recorded_audio", now},
    // Render and upscale jobs
    {"submit_render_job", now},
    {"list_render_jobs", now},
    {"delete_render_job", now},
    {"upscale_render_job", now},
    {"submit_upscale_file", now},
    {"get_upscale_status", now},
    // Pre-blur and side-by-side media
    {"ensure_mediapipe_segmenter_model", task},
    {"ensure_mediapipe_face_landmarker_model", task},
    {"prepare_preblur_frames", task},
    {"write_preblur_frame", now},
    {"assemble_preblur_video", task},
    {"export_side_by_side_video", task},
    // Models, downloads, licences and LoRAs
    {"get_models_overview", now},
    {"download_feature_models", now},
    {"download_single_model", now},
    {"list_model_downloads", now},
    {"pause_model_download", now},
    {"cancel_model_download", now},
    {"delete_model_file", now},
    {"save_hf_token", now},
    {"get_model_license_status", now},
    {"accept_model_license", now},
    {"list_local_loras", now},
    {"import_local_lora", task},
    // Managed engine and application updater
    {"get_engine_status", now},
    {"install_managed_engine", task},
    {"rollback_pellum_engine", now},
    {"take_post_update_engine_plan", now},
    {"run_pellum_doctor", task},
    {"clear_pellum_disk_cache", now},
    {"updater_status", now},
    {"updater_check", task},
    {"updater_install", task},
    // Models folder relocation and drives
    {"get_storage_choices", task},
    {"plan_models_move", task},
    {"move_models_dir", task},
    {"cancel_models_relocation", now},
    {"scan_stranded_models", task},
    {"merge_stranded_models", task},
    {"delete_stranded_models", task},
    // Agent server and prompt copilot
    {"get_agent_server_status", now},
    {"start_agent_server", task},
    {"stop_agent_server", now},
    {"get_agent_api_token", now},
    {"regenerate_agent_api_token", now},
    {"test_agent_server_connection", task},
    {"get_copilot_config", now},
    {"set_openrouter_api_key", now},
    {"list_openrouter_models", task},
    {"enhance_prompt", task},
}};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command_spec(std::string_view name) {
  for (const CommandSpec& spec : kCommands) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

void register_commands(Dispatcher& dispatcher) {
  register_settings_commands(dispatcher);
  register_shell_commands(dispatcher);
  register_hardware_commands(dispatcher);
  register_engine_commands(dispatcher);
  register_job_commands(dispatcher);
  register_secret_commands(dispatcher);
  register_render_commands(dispatcher);
}

}  // namespace zorvane::app
