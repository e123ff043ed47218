// The application updater service: where the self-update stands
// (`UpdatePhase`), what the front end sees of it (`AppUpdateStatus`, also
// sent as the event "updater-status"), the accepted catalogue with its
// forced-update floor, and the two operations that move it: the update
// check and the two-step install (download, then hand-over).
//
// One lock guards the changing fields; it is held only for short steps,
// never across network, file or installer work, and never together with
// the shared catalogue's lock. Neither the check nor the install fails:
// every problem ends in the status and the log (target "updater").
// Every member may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "handles/app_handle.h"
#include "handles/work_gate.h"
#include "json/json.h"
#include "platform/clock.h"
#include "runtime/guarded.h"
#include "runtime/worker_pool.h"
#include "updater/before_exit.h"
#include "updater/manifest_sync.h"
#include "updater/update_component.h"

namespace zorvane::updater {

enum class PhaseKind {
  idle,
  checking,
  available,
  downloading,
  ready_to_install,
  installing,
  error
};

struct UpdatePhase {
  PhaseKind phase = PhaseKind::idle;
  std::optional<double> percent;       // downloading only: 0..100, whole numbers
  std::optional<std::string> message;  // error only

  static UpdatePhase of(PhaseKind kind) { return {kind, std::nullopt, std::nullopt}; }
  static UpdatePhase downloading(double percent) { return {PhaseKind::downloading, percent, {}}; }
  static UpdatePhase failed(std::string text) { return {PhaseKind::error, {}, std::move(text)}; }
  bool operator==(const UpdatePhase&) const = default;
};

// The log form: "Idle", "Downloading { percent: 42.0 }", "Error { message: \"...\" }".
std::string debug_form(const UpdatePhase& phase);

struct ReleaseInfo {
  std::string version;
  std::string notes;                // "" when the release has none
  std::optional<std::string> date;  // UTC, "+00:00" form
  bool operator==(const ReleaseInfo&) const = default;
};

struct AppUpdateStatus {
  std::string current_version;
  std::optional<std::string> last_checked_at;
  std::optional<ReleaseInfo> available;
  UpdatePhase phase;
  bool forced = false;
  std::string force_update_below;
  handles::ActiveWorkCounts blockers;
  CatalogSource catalog_source = CatalogSource::embedded;
  std::string manual_download_url;
  std::optional<std::string> last_check_error;
  std::optional<std::string> base_url_override;
  // False in a build made without the updater public key: nothing can be
  // verified, so nothing is checked for or installed.
  bool updates_enabled = true;
};

// RFC 3339 in UTC with "+00:00" (never "Z"); a fraction of 3, 6 or 9
// digits only when the sub-second part is not zero.
std::string format_status_time(json::DateTime t);

// The outcome of the component's check.
struct CheckResult {
  std::optional<std::string> error;
  std::optional<ReleaseHandle> release;  // none with no error: no release
};

struct AppUpdaterOptions {
  std::string current_version;
  std::filesystem::path cache_dir;
  std::optional<std::string> public_key;
  // The release description's address from the configuration; the base
  // address override replaces it with "{base}/latest.json".
  std::string configured_endpoint;
  handles::WorkGate gate;
  std::shared_ptr<runtime::Guarded<catalog::RemoteManifest>> shared_catalog;
  CatalogState catalog;
  handles::AppHandle app;
  // The work that would block an install; empty until the application
  // state exists (then only the engine-install count and the relocation
  // flag count).
  std::function<handles::ActiveWorkCounts()> busy_work;
  // Builds the updater component for each check; empty: the Linux one.
  UpdaterComponentFactory make_component;
  // The manifest step of a check; empty: sync_remote_manifest.
  std::function<void(class AppUpdater&)> sync_manifest;
  // Shows every window again after a failed hand-over.
  std::function<void()> show_windows;
  // Where the install runs; nullptr: on the calling thread.
  runtime::WorkerPool* blocking = nullptr;
  const platform::Clock* clock = &platform::system_clock_source();
};

class AppUpdater {
 public:
  explicit AppUpdater(AppUpdaterOptions options);

  const std::string& current_version() const { return options_.current_version; }
  const std::filesystem::path& cache_dir() const { return options_.cache_dir; }
  const std::optional<std::string>& public_key() const { return options_.public_key; }
  const std::shared_ptr<runtime::Guarded<catalog::RemoteManifest>>& shared_catalog() const {
    return options_.shared_catalog;
  }
  // Registered steps run right before the hand-over to a new program.
  BeforeExitActions& before_exit_actions() { return before_exit_; }

  // A copy of the accepted catalogue, and its replacement.
  CatalogState catalog_state() const;
  void replace_catalog_state(CatalogState state);

  // forced := running version below the effective floor (atomic exchange,
  // outside the lock).
  void refresh_forced_flag();

  void set_update_phase(UpdatePhase phase);
  // Phase error with the text; the downloaded package is dropped, the
  // available and pending releases stay.
  void set_update_error(std::string message);
  void apply_check_result(CheckResult result);

  handles::ActiveWorkCounts blockers() const;
  AppUpdateStatus updater_status(handles::ActiveWorkCounts blockers) const;
  // Builds the status with the current blockers and sends "updater-status".
  AppUpdateStatus emit_updater_status() const;

  // Whether the build has an updater public key.
  bool updates_enabled() const { return options_.public_key && !options_.public_key->empty(); }

  // One update check: manifest sync, forced flag, release check. A check,
  // download or install already running, or a build without a key, makes
  // it answer the current status at once.
  AppUpdateStatus check_for_updates();
  // One install request: downloads and verifies the package (then stops at
  // readyToInstall), or, with a package, hands over when no work runs.
  AppUpdateStatus install_update();

 private:
  Result<std::unique_ptr<UpdaterComponent>> build_component();

  AppUpdaterOptions options_;
  BeforeExitActions before_exit_;
  mutable std::mutex mutex_;
  // Guarded by mutex_:
  CatalogState catalog_;
  std::optional<std::string> last_checked_at_;
  std::optional<std::string> last_check_error_;
  std::optional<ReleaseInfo> available_;
  std::optional<ReleaseHandle> pending_;
  UpdatePackage package_;
  UpdatePhase phase_;
};

}  // namespace zorvane::updater

template <>
struct zorvane::json::Enum<zorvane::updater::PhaseKind> {
  using K = zorvane::updater::PhaseKind;
  static constexpr std::array names = {
      json::EnumName<K>{K::idle, "idle"},
      json::EnumName<K>{K::checking, "checking"},
      json::EnumName<K>{K::available, "available"},
      json::EnumName<K>{K::downloading, "downloading"},
      json::EnumName<K>{K::ready_to_install, "readyToInstall"},
      json::EnumName<K>{K::installing, "installing"},
      json::EnumName<K>{K::error, "error"},
  };
};

template <>
struct zorvane::json::Record<zorvane::updater::UpdatePhase> {
  using T = zorvane::updater::UpdatePhase;
  static constexpr std::string_view name = "UpdatePhase";
  static constexpr auto fields =
      std::make_tuple(json::req("phase", &T::phase), json::opt_omit("percent", &T::percent),
                      json::opt_omit("message", &T::message));
};

template <>
struct zorvane::json::Record<zorvane::updater::ReleaseInfo> {
  using T = zorvane::updater::ReleaseInfo;
  static constexpr std::string_view name = "ReleaseInfo";
  static constexpr auto fields =
      std::make_tuple(json::req("version", &T::version), json::req("notes", &T::notes),
                      json::opt("date", &T::date));
};

template <>
struct zorvane::json::Record<zorvane::updater::AppUpdateStatus> {
  using T = zorvane::updater::AppUpdateStatus;
  static constexpr std::string_view name = "AppUpdateStatus";
  static constexpr auto fields = std::make_tuple(
      json::req("currentVersion", &T::current_version),
      json::opt("lastCheckedAt", &T::last_checked_at), json::opt("available", &T::available),
      json::req("phase", &T::phase), json::req("forced", &T::forced),
      json::req("forceUpdateBelow", &T::force_update_below), json::req("blockers", &T::blockers),
      json::req("catalogSource", &T::catalog_source),
      json::req("manualDownloadUrl", &T::manual_download_url),
      json::opt("lastCheckError", &T::last_check_error),
      json::opt("baseUrlOverride", &T::base_url_override),
      json::req("updatesEnabled", &T::updates_enabled));
};
