// What the models-folder move needs of the application, and its start-up
// step, for the back end to call.
#pragma once

#include <memory>

#include "app/app_state.h"
#include "handles/app_handle.h"
#include "relocation/move_task.h"
#include "runtime/worker_pool.h"

namespace zorvane::app {

// The move's view of the state: settings, gate, busy snapshot, engine
// release, events through `app`.
relocation::MoveServices move_services_for(const std::shared_ptr<AppState>& state,
                                           handles::AppHandle app);

// Mends a move that died half-way (journal found): holds the relocation
// flag from now until the roll-back or finishing has run on `blocking`, so
// no new work starts meanwhile. Without a journal only the ".moving"
// leftovers of the models folder are removed there.
void start_interrupted_move_recovery(const std::shared_ptr<AppState>& state, handles::AppHandle app,
                                     runtime::WorkerPool& blocking);

}  // namespace zorvane::app
