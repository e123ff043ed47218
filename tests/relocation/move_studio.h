// What the move task needs, for one test: a private home (so the default
// models folder is the test's own), the settings behind their lock, a busy
// list the test sets, and the records the task sends.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "config/app_settings.h"
#include "config/settings_file.h"
#include "platform/faulty_file_ops.h"
#include "relocation/move_task.h"
#include "runtime/guarded.h"
#include "support/temp_home.h"

namespace zorvane::testing {

// The services it hands out point back into this object, through a raw pointer and lambdas that
// capture it, so the studio must outlive every use of them and stay where it is.
class MoveStudio {
 public:
  explicit MoveStudio(platform::FileFaults faults = {})
      : ops_(std::make_unique<platform::FaultyFileOps>(std::move(faults))) {
    config::AppSettings initial = config::default_settings();
    initial.models_dir = home_.root() / "models";
    settings_ =
        std::make_shared<runtime::Guarded<config::AppSettings>>(initial, "Settings lock poisoned");
    (void)config::save_settings(settings_file(), initial);
  }

  // Replaces the file operations (before the first move).
  void set_faults(platform::FileFaults faults) {
    // Destroys the old object, to which any MoveServices taken earlier still holds a raw pointer.
    // Take services() after this call.
    ops_ = std::make_unique<platform::FaultyFileOps>(std::move(faults));
  }

  std::filesystem::path root() const { return home_.root(); }
  std::filesystem::path models_dir() const { return settings_->lock_ignoring_poison()->models_dir; }
  std::filesystem::path default_models_dir() const { return config::default_settings().models_dir; }
  std::filesystem::path settings_file() const { return home_.data_folder() / "settings.json"; }
  // The settings in memory as a new start finds them in the file.
  void restart() {
    *settings_->lock_ignoring_poison() =
        config::load_settings_from(settings_file(), platform::system_clock_source()).settings;
  }
  // Reads the file again, so a test can tell a saved change from one made in memory, which
  // models_dir() shows.
  std::filesystem::path saved_models_dir() const {
    return config::load_settings_from(settings_file(), platform::system_clock_source())
        .settings.models_dir;
  }

  relocation::MoveServices services() {
    relocation::MoveServices s;
    s.settings = settings_;
    s.settings_file = settings_file();
    s.data_folder = home_.data_folder();
    s.gate = gate;
    s.cancel = cancel;
    // The hook runs before the list is copied, so a test can change state at the moment the task
    // asks. While the relocation flag is set the move itself is listed too, and the task has to
    // leave that entry out of its own refusals.
    s.busy = [this] {
      if (on_busy) on_busy();
      handles::ActiveWorkCounts counts = busy;
      if (gate.models_relocating->load())
        counts.push_back({handles::BusyKind::models_relocation, 1});
      return counts;
    };
    s.release_engine = [] { return Status{}; };
    // The callback runs with mutex_ held. It must not call records() or phases(), which take the
    // same non-recursive mutex and would deadlock.
    s.emit = [this](const relocation::ModelsMoveProgress& p) {
      std::lock_guard lock(mutex_);
      records_.push_back(p);
      if (on_record) on_record(p);
    };
    s.ops = ops_.get();
    return s;
  }

  std::vector<relocation::ModelsMoveProgress> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // Joins neighbouring records of one phase: preparing, copying, copying, finishing gives three
  // entries. A phase that came back later would be listed again.
  std::vector<relocation::MovePhase> phases() const {
    std::vector<relocation::MovePhase> out;
    for (const auto& r : records()) {
      if (out.empty() || out.back() != r.phase) out.push_back(r.phase);
    }
    return out;
  }

  handles::WorkGate gate;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  handles::ActiveWorkCounts busy;
  std::function<void()> on_busy;
  std::function<void(const relocation::ModelsMoveProgress&)> on_record;

 private:
  // Declared first, so it is destroyed last, after the file operations and settings that work
  // inside it.
  TempHome home_;
  std::shared_ptr<runtime::Guarded<config::AppSettings>> settings_;
  std::unique_ptr<platform::FaultyFileOps> ops_;
  mutable std::mutex mutex_;
  std::vector<relocation::ModelsMoveProgress> records_;
};

}  // namespace zorvane::testing
