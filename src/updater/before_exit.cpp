/*
 * Runs a copy of the registered steps, taken under the lock, so a step may itself call add without
 * deadlock; a step added meanwhile waits for the next run.
 */
#include "updater/before_exit.h"

#include <exception>

#include "base/logging.h"

namespace zorvane::updater {

void BeforeExitActions::run() const {
  std::vector<std::pair<std::string, std::function<void()>>> steps;
  {
    std::lock_guard lock(mutex_);
    steps = steps_;
  }
  auto log = base::logging::get("updater");
  for (const auto& [name, step] : steps) {
    log->info("before update exit: {}", name);
    try {
      step();
    } catch (const std::exception& e) {
      log->warn("before update exit: {} failed: {}", name, e.what());
    } catch (...) {
      log->warn("before update exit: {} failed", name);
    }
  }
}

}  // namespace zorvane::updater
