/*
 * Brings up the catalogue first, then the updater service, then the timer that drives its checks.
 * The catalogue goes both into the shared state and into the service's options, and the service is
 * shared between state.updater and the timer's closure. The replaced folder is cleared before the
 * service exists, and the before-exit steps are registered before the service is published or the
 * first check can run.
 */
#include "app/updater_startup.h"

#include "base/logging.h"
#include "config/app_context.h"
#include "platform/process.h"
#include "updater/app_update.h"
#include "updater/linux_updater.h"
#include "updater/manifest_sync.h"

namespace zorvane::app {

std::optional<std::string> read_updater_pubkey(const config::AppContext& context) {
  return context.updater.pubkey;
}

std::unique_ptr<runtime::PeriodicTimer> init_catalog_and_updater(AppState& state,
                                                                 const handles::AppHandle& app,
                                                                 runtime::WorkerPool& tasks,
                                                                 runtime::WorkerPool& blocking,
                                                                 UpdaterStartOptions options) {
  auto log = base::logging::get("updater");
  const config::AppContext context = config::generated_context({});
  const std::string version = options.running_version.value_or(context.version);
  // A key in the options wins over the configured one. With neither, key stays empty, which
  // selects the embedded catalogue below and is handed on to the service as it is.
  std::optional<std::string> key =
      options.public_key ? options.public_key : read_updater_pubkey(context);
  const std::filesystem::path cache_dir = updater::manifest_cache_folder();

  updater::CatalogState catalog;
  if (!key) {
    log->warn("plugins.updater.pubkey is missing; using the embedded catalog only");
    catalog = updater::embedded_catalog_state();
  } else {
    catalog = updater::load_catalog_at_startup(version, *key, cache_dir);
  }
  // The manifest is copied here, not moved, because the whole catalog is still needed for the
  // updater's options further down. A poisoned lock only costs this update of the shared copy;
  // start-up goes on.
  if (auto shared = state.catalog->lock(); !shared) {
    log->warn("manifest lock poisoned; keeping the embedded catalog");
  } else {
    **shared = catalog.manifest;
  }

  // Stays default-constructed when the running location cannot be found. The empty folder then
  // skips the clean-up, while the factory below still receives the value.
  updater::ProgramLocation program;
  if (options.program) {
    program = *options.program;
  } else if (auto running = updater::running_program_location()) {
    program = *running;
  } else {
    log->warn("{}", running.error());
  }
  // The update that started this program kept the folder it replaced.
  if (!program.folder.empty()) updater::remove_replaced_program_folder(program);

  updater::AppUpdaterOptions o;
  o.current_version = version;
  o.cache_dir = cache_dir;
  o.public_key = key;
  o.configured_endpoint = context.updater.endpoint;
  o.gate = state.work_gate;
  o.shared_catalog = state.catalog;
  o.catalog = std::move(catalog);
  o.app = app;
  // Holds state by reference, so the state must outlive every call the service makes to this
  // closure.
  o.busy_work = [&state] { return snapshot_busy_work(state); };
  o.make_component = updater::linux_updater_factory(program);
  o.show_windows = std::move(options.show_windows);
  o.blocking = &blocking;
  auto service = std::make_shared<updater::AppUpdater>(std::move(o));
  // The hand-over stops the agent server first, then cleans up as the exit
  // does.
  service->before_exit_actions().add("agent server", [server = state.agent_server] {
    if (server) server->shutdown();
  });
  // Captures the engine slot itself instead of the state, so this step does not depend on the
  // state's lifetime.
  service->before_exit_actions().add("engine processes", [engine = state.engine_runtime] {
    (void)engine::panic_release_resources(*engine);
    platform::kill_all_guarded_processes();
  });
  // Runs before the service is stored in the state, so code that finds it there finds the flag
  // already refreshed.
  service->refresh_forced_flag();
  state.updater = service;

  return std::make_unique<runtime::PeriodicTimer>(
      options.check_interval,
      [service, &tasks](const runtime::CancelFlag& stop) {
        // A cancelled timer submits no further check. Otherwise wait() holds the tick until the
        // check has ended, which is what makes the after_tick spacing count from the end of a
        // check. The tasks pool is held by reference and must outlive the timer.
        if (stop.is_cancelled()) return;
        (void)tasks.submit([service] { service->check_for_updates(); }).wait();
      },
      options.first_check, runtime::PeriodicTimer::Spacing::after_tick);
}

}  // namespace zorvane::app
