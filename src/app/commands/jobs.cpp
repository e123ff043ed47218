// Job listing commands over the queue.

#include "app/commands/commands.h"
#include "app/dispatcher.h"

namespace zorvane::app {
namespace {

// Every job record, newest first; a poisoned job list reads as empty.
Result<std::string> list_render_jobs(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  return json_answer(state->queue->list_render_jobs());
}

}  // namespace

void register_job_commands(Dispatcher& dispatcher) {
  dispatcher.add("list_render_jobs", CommandRuns::now, list_render_jobs);
}

}  // namespace zorvane::app
