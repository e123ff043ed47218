#include "app/backend.h"

#include "app/command_table.h"
#include "app/commands/agent.h"
#include "app/commands/hardware.h"
#include "app/commands/relocation.h"
#include "base/logging.h"
#include "engine/prompt_folder.h"
#include "json/json.h"
#include "media/preblur.h"
#include "media/preblur_cleanup.h"
#include "platform/process.h"

namespace zorvane::app {

void run_startup_preblur_cleanup(const AppState& state) {
  const json::Value jobs =
      state.queue ? json::to_value(state.queue->snapshot_jobs()) : json::Value(json::Array{});
  media::cleanup_preblur_work_dirs(media::preblur_work_root(), jobs);
}

std::vector<std::filesystem::path> local_file_folders(const AppState& state) {
  std::vector<std::filesystem::path> folders{media::preblur_work_root()};
  if (auto settings = clone_app_settings(state)) {
    folders.push_back(settings->outputs_dir);
    folders.push_back(settings->engines_dir / "mediapipe");
  }
  return folders;
}

Backend::Backend(handles::AppHandle app, AppStateOptions options)
    : app_(std::move(app)),
      tasks_(runtime::make_task_pool()),
      blocking_(runtime::make_blocking_pool()),
      built_(build_app_state(std::move(options))),
      // Task commands wait on downloads, copies and installs: on a pool that
      // grows with demand, none of them holds up another.
      dispatcher_(std::make_unique<Dispatcher>(*blocking_, built_.state, app_)) {
  register_commands(*dispatcher_);
  if (built_.state && built_.state->queue) {
    // A job history that cannot be saved (a full or read-only data volume)
    // is told to the page; the jobs go on and the next change saves again.
    built_.state->queue->set_save_failure_reporter(
        [app = app_](const std::filesystem::path& file, const std::string& cause) {
          app.emit(kJobHistorySaveFailedEvent,
                   json::write_compact(json::Object{{"file", file.string()}, {"error", cause}}));
        });
  }
  if (built_.state) {
    std::shared_ptr<AppState> state = built_.state;
    blocking_->spawn([state] { run_startup_preblur_cleanup(*state); });
  }
  // Clears the prompt files of earlier runs and makes this run's folder.
  if (auto folder = engine::prompt_folder(); !folder)
    base::logging::get("engine")->warn("{}", folder.error());
  start_interrupted_move_recovery(built_.state, app_, *blocking_);
  if (built_.agent_auto_start && built_.state) {
    std::shared_ptr<AppState> state = built_.state;
    const std::uint16_t port = built_.agent_port;
    tasks_->spawn([state, app = app_, port] { auto_start_agent_server(*state, app, port); });
  }
}

void Backend::stop_agent_server() {
  if (built_.state && built_.state->agent_server) built_.state->agent_server->shutdown();
}

void Backend::start_telemetry_loop(std::function<std::optional<std::string>(bool)> sample,
                                   std::chrono::milliseconds period) {
  if (telemetry_) return;
  if (!sample) {
    sample = [](bool engine_running) -> std::optional<std::string> {
      return get_live_telemetry_body(engine_running);
    };
  }
  telemetry_ = std::make_unique<TelemetryLoop>(telemetry_hooks_for(built_.state, std::move(sample)),
                                               app_, *blocking_, period);
}

void Backend::end_for_exit() {
  if (built_.state && built_.state->queue && !exit_lock_taken_.exchange(true)) {
    // Never released: the process ends with it held.
    new runtime::Guarded<queue::JobList>::Guard(built_.state->queue->jobs().lock_ignoring_poison());
  }
  if (built_.state) (void)panic_release_resources(*built_.state->engine_runtime);
  platform::kill_all_guarded_processes();
  stop_agent_server();
}

void Backend::start_updater(UpdaterStartOptions options) {
  if (built_.state->updater) return;
  update_checks_ =
      init_catalog_and_updater(*built_.state, app_, *tasks_, *blocking_, std::move(options));
}

Backend::~Backend() {
  stop_agent_server();
  telemetry_.reset();  // before the pools its ticks use
  update_checks_.reset();
  tasks_->shutdown();
  blocking_->shutdown();
}

}  // namespace zorvane::app
