/*
 * Drives the self-update as a phase machine. check_for_updates marks the phase as checking, syncs
 * the manifest, recomputes the forced flag, asks a freshly built component for a release and folds
 * the answer in through apply_check_result. install_update needs two calls for a new release: the
 * first downloads and stops, the second claims the gate's installing flag and hands over. Slow
 * work runs without mutex_, on copies taken under it, while the phase or the gate's flag keeps a
 * second request out.
 */
#include "updater/app_update.h"

#include <fmt/format.h>

#include "base/logging.h"
#include "catalog/semver.h"
#include "updater/remote_manifest.h"
#include "updater/update_address.h"

namespace zorvane::updater {
namespace {

auto log() { return base::logging::get("updater"); }

bool is_busy(PhaseKind kind) {
  return kind == PhaseKind::checking || kind == PhaseKind::downloading ||
         kind == PhaseKind::installing;
}

ReleaseInfo release_info(const ReleaseHandle& release) {
  return ReleaseInfo{
      release.version, release.notes.value_or(""),
      release.date ? std::optional(format_status_time(*release.date)) : std::nullopt};
}

}  // namespace

std::string debug_form(const UpdatePhase& phase) {
  switch (phase.phase) {
    case PhaseKind::idle:
      return "Idle";
    case PhaseKind::checking:
      return "Checking";
    case PhaseKind::available:
      return "Available";
    case PhaseKind::downloading:
      return fmt::format("Downloading {{ percent: {} }}",
                         json::format_f64(phase.percent.value_or(0)));
    case PhaseKind::ready_to_install:
      return "ReadyToInstall";
    case PhaseKind::installing:
      return "Installing";
    case PhaseKind::error:
      return fmt::format("Error {{ message: {} }}",
                         json::write_compact(phase.message.value_or("")));
  }
  return "Idle";
}

std::string format_status_time(json::DateTime t) {
  std::string text = json::format_datetime(t);
  if (text.ends_with('Z')) text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

// options_ is declared before catalog_, so it is already filled when its catalogue is moved out;
// from then on catalog_ is the live one.
AppUpdater::AppUpdater(AppUpdaterOptions options)
    : options_(std::move(options)), catalog_(std::move(options_.catalog)) {}

CatalogState AppUpdater::catalog_state() const {
  std::lock_guard lock(mutex_);
  return catalog_;
}

void AppUpdater::replace_catalog_state(CatalogState state) {
  std::lock_guard lock(mutex_);
  catalog_ = std::move(state);
}

void AppUpdater::refresh_forced_flag() {
  std::string floor;
  {
    std::lock_guard lock(mutex_);
    floor = catalog_.effective_floor;
  }
  options_.gate.update_required->exchange(
      catalog::is_version_below(options_.current_version, floor));
}

void AppUpdater::set_update_phase(UpdatePhase phase) {
  std::lock_guard lock(mutex_);
  phase_ = std::move(phase);
}

void AppUpdater::set_update_error(std::string message) {
  std::lock_guard lock(mutex_);
  phase_ = UpdatePhase::failed(std::move(message));
  // Without a package the next install_update downloads again, which the error phase allows as
  // long as pending_ is set.
  package_.reset();
}

void AppUpdater::apply_check_result(CheckResult result) {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(options_.clock->now());
  std::lock_guard lock(mutex_);
  last_checked_at_ = format_status_time(now);
  // The phase may have been changed while the check ran without the lock. The newer phase wins,
  // though the check time above is still recorded.
  if (phase_.phase != PhaseKind::checking) {
    log()->info("update check result dropped: phase is now {}", debug_form(phase_));
    return;
  }
  if (result.error) {
    log()->warn("update check failed: {}", *result.error);
    last_check_error_ = *result.error;
    // A failed check does not take away what is already known: a downloaded package outranks a
    // known release, and the phase becomes error only when there is neither. last_check_error_
    // carries the text in all three cases.
    if (package_) {
      phase_ = UpdatePhase::of(PhaseKind::ready_to_install);
    } else if (available_) {
      phase_ = UpdatePhase::of(PhaseKind::available);
    } else {
      phase_ = UpdatePhase::failed(*result.error);
    }
    return;
  }
  if (!result.release) {
    available_.reset();
    pending_.reset();
    package_.reset();
    phase_ = UpdatePhase::of(PhaseKind::idle);
    last_check_error_.reset();
    return;
  }
  // Copied before the handle may be moved into pending_ below.
  available_ = release_info(*result.release);
  // With a package for 1.4.0, finding 1.4.0 again keeps it and stays ready to install; finding
  // 1.5.0 drops it, so that a package is never paired with another version's handle.
  if (package_ && pending_ && pending_->version == result.release->version) {
    phase_ = UpdatePhase::of(PhaseKind::ready_to_install);
  } else {
    pending_ = std::move(*result.release);
    package_.reset();
    phase_ = UpdatePhase::of(PhaseKind::available);
  }
  last_check_error_.reset();
}

handles::ActiveWorkCounts AppUpdater::blockers() const {
  if (options_.busy_work) return options_.busy_work();
  return handles::count_active_work(handles::WorkTallies{}, options_.gate);
}

AppUpdateStatus AppUpdater::updater_status(handles::ActiveWorkCounts blockers) const {
  AppUpdateStatus status;
  {
    std::lock_guard lock(mutex_);
    status.last_checked_at = last_checked_at_;
    status.available = available_;
    status.phase = phase_;
    status.force_update_below = catalog_.effective_floor;
    status.catalog_source = catalog_.source;
    status.last_check_error = last_check_error_;
  }
  status.current_version = options_.current_version;
  status.forced = options_.gate.update_required->load();
  status.blockers = std::move(blockers);
  status.manual_download_url = manual_download_url();
  status.base_url_override = read_update_base_override();
  status.updates_enabled = updates_enabled();
  return status;
}

AppUpdateStatus AppUpdater::emit_updater_status() const {
  // The blockers are counted before updater_status takes mutex_, so the busy_work callback does
  // not run under the lock.
  AppUpdateStatus status = updater_status(blockers());
  options_.app.emit("updater-status", json::to_compact(status));
  return status;
}

Result<std::unique_ptr<UpdaterComponent>> AppUpdater::build_component() {
  UpdaterComponentSettings settings;
  settings.endpoint = options_.configured_endpoint;
  if (auto base = read_update_base_override()) {
    settings.endpoint = *base + "/latest.json";
    if (auto absolute = check_absolute_url(settings.endpoint); !absolute) {
      return fail(fmt::format("update endpoint {}: {}", settings.endpoint, absolute.error()));
    }
  }
  settings.public_key = options_.public_key.value_or("");
  settings.current_version = options_.current_version;
  // Captures this, so a component must not use the callback after the updater is gone. The steps
  // are looked up when it runs, so ones registered later still count.
  settings.before_exit = [this] { before_exit_.run(); };
  if (!options_.make_component) return fail("no updater component is available");
  return options_.make_component(settings);
}

AppUpdateStatus AppUpdater::check_for_updates() {
  {
    std::unique_lock lock(mutex_);
    // Without a key there is nothing to ask: the status says updates are
    // off, rather than failing at every check.
    if (is_busy(phase_.phase) || !updates_enabled()) {
      // updater_status locks mutex_ again and the mutex is not recursive, so it must be released
      // first.
      lock.unlock();
      return updater_status(blockers());
    }
    // Set under the same lock as the busy test, so two simultaneous calls cannot both start a
    // check.
    phase_ = UpdatePhase::of(PhaseKind::checking);
  }
  emit_updater_status();

  if (options_.sync_manifest) {
    options_.sync_manifest(*this);
  } else {
    sync_remote_manifest(*this);
  }
  // Follows the manifest step so that a floor stored by it counts at once, even if the release
  // check below fails.
  refresh_forced_flag();

  CheckResult result;
  auto component = build_component();
  if (!component) {
    result.error = component.error();
  } else if (auto found = (*component)->check(); !found) {
    result.error = found.error();
  } else {
    result.release = std::move(*found);
  }
  apply_check_result(std::move(result));
  return emit_updater_status();
}

AppUpdateStatus AppUpdater::install_update() {
  ReleaseHandle release;
  UpdatePackage package;
  {
    std::unique_lock lock(mutex_);
    const PhaseKind kind = phase_.phase;
    // The error phase is accepted so that a failed download or install can be retried. An error
    // left by a check that never found a release has no pending_ and is turned away here.
    if (!pending_ || (kind != PhaseKind::available && kind != PhaseKind::ready_to_install &&
                      kind != PhaseKind::error)) {
      lock.unlock();
      return updater_status(blockers());
    }
    release = *pending_;
    package = package_;
    // Claims the download before the lock is released; a second request then sees the downloading
    // phase and only gets the status.
    if (!package) phase_ = UpdatePhase::downloading(0);
  }

  if (!package) {
    emit_updater_status();
    auto component = build_component();
    std::uint64_t received = 0;
    std::optional<std::uint64_t> last_percent;
    auto progress = [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
      received += chunk;
      // Without a known total there is no percentage, and the phase stays at 0.
      if (!total || *total == 0) return;
      // Rounded down and capped at 100: 1500 of 4000 bytes gives 37, and so does 1510, which
      // therefore sends no new event.
      const std::uint64_t percent = std::min<std::uint64_t>(received * 100 / *total, 100);
      if (last_percent == percent) return;
      last_percent = percent;
      set_update_phase(UpdatePhase::downloading(static_cast<double>(percent)));
      emit_updater_status();
    };
    Result<UpdatePackage> downloaded =
        component ? (*component)->download(release, progress) : fail(component.error());
    if (!downloaded) {
      log()->warn("update download failed: {}", downloaded.error());
      set_update_error(downloaded.error());
      return emit_updater_status();
    }
    {
      // Package and phase change under one lock, so nobody sees ready_to_install without a
      // package. The hand-over waits for another call.
      std::lock_guard lock(mutex_);
      package_ = std::move(*downloaded);
      phase_ = UpdatePhase::of(PhaseKind::ready_to_install);
    }
    return emit_updater_status();
  }

  bool expected = false;
  // The phase does not guard this path, so the atomic flag does: of several simultaneous requests
  // only one gets past it. Each exit below that returns must clear it.
  if (!options_.gate.update_installing->compare_exchange_strong(expected, true)) {
    return updater_status(blockers());
  }
  // Counted after the flag is set, so work that consults the flag before starting cannot slip in
  // between the count and the hand-over.
  if (handles::ActiveWorkCounts busy = blockers(); !busy.empty()) {
    options_.gate.update_installing->store(false);
    {
      std::lock_guard lock(mutex_);
      // An earlier failure is no longer the obstacle: the package is still there and only running
      // work is in the way.
      if (phase_.phase == PhaseKind::error) phase_ = UpdatePhase::of(PhaseKind::ready_to_install);
    }
    return emit_updater_status();
  }

  set_update_phase(UpdatePhase::of(PhaseKind::installing));
  emit_updater_status();
  // The copies keep the release and the package file alive even if a check replaces pending_ or
  // drops package_ during the install.
  auto run_install = [this, release, package]() -> Status {
    auto component = build_component();
    if (!component) return fail(component.error());
    return (*component)->install(release, *package);
  };
  // Getting past the install counts as a failure even when it reports success, because a completed
  // hand-over would have replaced this process.
  std::string failure;
  if (options_.blocking) {
    auto done = options_.blocking->submit(run_install).wait();
    // Two layers of result: the outer one tells whether the task ran, the inner one what the
    // installer answered.
    if (!done) {
      failure = fmt::format("install task failed: {}", done.error());
    } else if (*done) {
      failure = "the installer finished without restarting Zorvane";
    } else {
      failure = done->error();
    }
  } else {
    Status installed = run_install();
    failure = installed ? "the installer finished without restarting Zorvane" : installed.error();
  }

  log()->warn("update install failed: {}", failure);
  if (options_.show_windows) options_.show_windows();
  // Cleared before the error is announced, so that a retry prompted by that status can claim the
  // flag.
  options_.gate.update_installing->store(false);
  // Unlike set_update_error this keeps package_, so a retry goes straight to the hand-over without
  // a new download.
  set_update_phase(UpdatePhase::failed(failure));
  return emit_updater_status();
}

}  // namespace zorvane::updater
