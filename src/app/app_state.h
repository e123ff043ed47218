// AppState: the one shared state of the back end, built once at start-up
// and handed to every command body. Each member is a shared handle, so
// background tasks keep copies of just what they need.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "agent/agent_server.h"
#include "catalog/manifest.h"
#include "config/app_settings.h"
#include "config/settings_file.h"
#include "downloads/download_manager.h"
#include "engine/engine_job_slot.h"
#include "engine/manager.h"
#include "handles/work_gate.h"
#include "platform/clock.h"
#include "platform/credential_store.h"
#include "platform/file_ops.h"
#include "queue/job_queue.h"
#include "runtime/guarded.h"
#include "updater/app_update.h"

namespace zorvane::app {

// The running application's version, recorded in lastAppVersion.
inline constexpr std::string_view kAppVersion = ZORVANE_APP_VERSION;

struct AppState {
  std::shared_ptr<runtime::Guarded<config::AppSettings>> settings;
  // The running engine's process group; its last activity starts now.
  std::shared_ptr<engine::EngineJobSlot> engine_runtime = std::make_shared<engine::EngineJobSlot>();
  // The release catalogue in use: the built-in one until a verified one is
  // adopted.
  std::shared_ptr<runtime::Guarded<catalog::RemoteManifest>> catalog;
  // The job list and history, sharing work_gate's handles.
  std::shared_ptr<queue::JobQueue> queue;
  handles::WorkGate work_gate;
  // Set by cancel_models_relocation; cleared by a move when it starts.
  std::shared_ptr<std::atomic<bool>> relocation_cancel = std::make_shared<std::atomic<bool>>(false);
  // True when this start follows a version change; taken once.
  std::shared_ptr<std::atomic<bool>> post_update_pending =
      std::make_shared<std::atomic<bool>>(false);
  // Names of engines whose install is running.
  std::shared_ptr<engine::InstallingEngines> installing_engines =
      std::make_shared<engine::InstallingEngines>();
  // Where the secrets live (agent token, chat-service key, model-hub token).
  std::shared_ptr<platform::CredentialStore> credentials;
  // The file operations of the models-folder move.
  std::shared_ptr<platform::FileOps> file_ops;
  // The model downloads: queue, worker, pause and cancel flags, progress.
  std::shared_ptr<downloads::DownloadManager> downloads;
  // The local agent server: its token (from `credentials`), request log and
  // listener, for the whole run.
  std::shared_ptr<agent::AgentServer> agent_server;
  // The application updater; set by init_catalog_and_updater.
  std::shared_ptr<updater::AppUpdater> updater;
};

// What start-up does besides loading the file; replaceable for tests.
struct AppStateOptions {
  const platform::Clock* clock = &platform::system_clock_source();
  // Whether first-run set-up can be considered done. Default: the managed
  // engine is installed and one of fl2va, ref2va, h3_image has its models
  // ready (setup_done_from_disk).
  std::function<bool(const config::AppSettings&)> setup_already_done;
  // Default: the desktop keyring.
  std::shared_ptr<platform::CredentialStore> credentials;
  // Default: the real ones (the command runner may stand in a second
  // volume or faults).
  std::shared_ptr<platform::FileOps> file_ops;
};

struct BuiltAppState {
  std::shared_ptr<AppState> state;
  bool agent_auto_start = false;  // mcpEnabled at start
  std::uint16_t agent_port = 0;   // mcpPort at start
  config::SettingsLoadOutcome settings_outcome = config::SettingsLoadOutcome::loaded;
};

// Loads settings_file_path() and runs the two one-time migrations (setupCompleted
// when unknown, lastAppVersion when not this version), saving after each.
// Never fails; problems are logged. When the settings file could not be read
// (or a damaged one could not be backed up) the migrations change only the
// record in memory, so the user's file is never overwritten.
BuiltAppState build_app_state(AppStateOptions options = {});

// The first-run test against the installed engine and the model files:
// the kinds ref2va, fl2va, h3_image, upscale, ideogram_image are examined
// (int4, else nvfp4) only when the engine is installed.
bool setup_done_from_disk(const config::AppSettings& settings);

// A copy of the settings, or "Settings lock poisoned".
Result<config::AppSettings> clone_app_settings(const AppState& state);
// The active work at this moment: the job list's copy, the engine slot's
// running flag, the downloads (also one still winding down after a pause or
// cancel) and the gate. A snapshot, not a consistent cut.
handles::ActiveWorkCounts snapshot_busy_work(const AppState& state);

// A copy of the catalogue, or "Manifest lock poisoned".
Result<catalog::RemoteManifest> clone_catalog(const AppState& state);

}  // namespace zorvane::app
