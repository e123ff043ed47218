/*
 * Wires pools, state and dispatcher together, then registers the commands; destruction shuts down
 * both pools before any member is destroyed.
 */
#include "lib/backend.h"

#include "lib/command_table.h"

namespace zorvane {

Backend::Backend(AppHandle app, AppStateOptions options)
    : app_(std::move(app)),
      tasks_(runtime::make_task_pool()),
      blocking_(runtime::make_blocking_pool()),
      built_(build_app_state(std::move(options))),
      dispatcher_(std::make_unique<Dispatcher>(*tasks_, built_.state, app_)) {
  register_commands(*dispatcher_);
}

Backend::~Backend() {
  tasks_->shutdown();
  blocking_->shutdown();
}

}  // namespace zorvane
