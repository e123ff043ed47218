// The before-exit action of an update: what must stop before the process
// is replaced by the new program (the agent server, the engine's process
// group). Parts of the program register their step once; the updater runs
// them all, in registration order, right before the hand-over.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zorvane::updater {

class BeforeExitActions {
 public:
  // Thread-safe. `name` appears in the log when the step runs.
  void add(std::string name, std::function<void()> step) {
    std::lock_guard lock(mutex_);
    steps_.emplace_back(std::move(name), std::move(step));
  }

  // Runs every step; an exception leaving one is logged and the rest still
  // run. Thread-safe; steps run without the lock held.
  void run() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::function<void()>>> steps_;
};

}  // namespace zorvane::updater
