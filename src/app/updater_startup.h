// Start-up of the catalogue and the application updater: the verified
// cached catalogue (when there is a public key), the updater service with
// its forced-update flag, the before-exit steps of an update, and the
// periodic update check (10 s after start, then 21600 s after each check
// ends), all on behalf of the set-up hook.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "config/app_context.h"
#include "handles/app_handle.h"
#include "runtime/periodic_timer.h"
#include "runtime/worker_pool.h"
#include "updater/update_package.h"

namespace zorvane::app {

struct UpdaterStartOptions {
  // Base64 of the Minisign public-key file; default: the key compiled into
  // the configuration (none in builds without one).
  std::optional<std::string> public_key;
  // The folder an update replaces; default: the running program's.
  std::optional<updater::ProgramLocation> program;
  // The version the updater takes as running; default: the configuration's
  // (a test stands in for an older build with it).
  std::optional<std::string> running_version;
  std::chrono::milliseconds first_check{10'000};
  std::chrono::milliseconds check_interval{21'600'000};
  // Shows every window again after a failed hand-over (the desktop shell).
  std::function<void()> show_windows;
};

// The configuration's updater public key, when it has one.
std::optional<std::string> read_updater_pubkey(const config::AppContext& context);

// Fills state.catalog and state.updater and starts the periodic check on
// the task pool. The timer it answers stops the checks when it goes away
// (it waits for a check in progress).
std::unique_ptr<runtime::PeriodicTimer> init_catalog_and_updater(AppState& state,
                                                                 const handles::AppHandle& app,
                                                                 runtime::WorkerPool& tasks,
                                                                 runtime::WorkerPool& blocking,
                                                                 UpdaterStartOptions options);

}  // namespace zorvane::app
