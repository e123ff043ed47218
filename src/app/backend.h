// The back end as one object, without any window: the task and blocking
// pools, the application state and the dispatcher with every command. The
// desktop shell and the headless command runner both build one.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/telemetry_loop.h"
#include "app/updater_startup.h"
#include "handles/app_handle.h"
#include "runtime/worker_pool.h"

namespace zorvane::app {

// Removes the pre-blur work folders that are more than a day old and that
// no job of the history names. Blocks; the back end runs it once at start
// on the blocking pool.
void run_startup_preblur_cleanup(const AppState& state);

// The folders whose files the page may load, as the settings say now: the
// pre-blur work folders, the outputs folder and the image-analysis models
// of the current engines folder.
std::vector<std::filesystem::path> local_file_folders(const AppState& state);

// Emitted once when saves of the job history start to fail:
// {"file": the history file, "error": the system's text}.
inline constexpr std::string_view kJobHistorySaveFailedEvent = "job-history-save-failed";

class Backend {
 public:
  explicit Backend(handles::AppHandle app, AppStateOptions options = {});
  // Stops the pools after the tasks already queued.
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  handles::CommandHandler& commands() { return *dispatcher_; }
  Dispatcher& dispatcher() { return *dispatcher_; }
  const std::shared_ptr<AppState>& state() const { return built_.state; }
  const BuiltAppState& built() const { return built_; }
  const handles::AppHandle& app() const { return app_; }
  runtime::WorkerPool& tasks() { return *tasks_; }
  runtime::WorkerPool& blocking() { return *blocking_; }

  // The exit path: takes the job-list lock for good, so no job records
  // the end of its engine as a failure (the next start marks it
  // interrupted), stops the running engine through its slot, kills every
  // guarded process group still alive and stops the agent server. The
  // caller then ends the process without destroying the back end. May be
  // called from any thread, and again.
  void end_for_exit();

  // Stops the agent server's listener (the program's exit, an update's
  // hand-over); the destructor does it too.
  void stop_agent_server();

  // Starts the live-telemetry loop (once; later calls do nothing). The
  // sampler defaults to the machine's probes; tests pass a fake and a
  // short period.
  void start_telemetry_loop(std::function<std::optional<std::string>(bool)> sample = {},
                            std::chrono::milliseconds period = kTelemetryPeriod);

  // Adopts the verified cached catalogue, creates the updater and starts
  // its periodic check (once; later calls do nothing).
  void start_updater(UpdaterStartOptions options = {});

 private:
  handles::AppHandle app_;
  std::unique_ptr<runtime::WorkerPool> tasks_;
  std::unique_ptr<runtime::WorkerPool> blocking_;
  BuiltAppState built_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<TelemetryLoop> telemetry_;
  std::unique_ptr<runtime::PeriodicTimer> update_checks_;
  std::atomic<bool> exit_lock_taken_{false};
};

}  // namespace zorvane::app
