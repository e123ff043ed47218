/*
 * Turns a command request into one reply. Registration checks each body against the command table;
 * handling then looks the name up, takes a snapshot of the shared state and runs the body in place
 * or on one of two pools. Errors and exceptions alike come back as a failed result. The command
 * map has no lock, so registration must be finished before requests arrive, whereas the state may
 * be swapped at any time.
 */
#include "app/dispatcher.h"

#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "app/command_table.h"

namespace zorvane::app {
namespace {

Result<std::string> run_body(const CommandBody& body, CommandContext& context) {
  // A body that throws is a programming error, but the request must still
  // be answered exactly once.
  try {
    return body(context);
  } catch (const std::exception& e) {
    return fail(fmt::format("Command {} failed: {}", context.args().command(), e.what()));
  } catch (...) {
    // Something other than a std::exception was thrown, so there is no message to add.
    return fail(fmt::format("Command {} failed", context.args().command()));
  }
}

}  // namespace

Result<AppState*> CommandContext::state() const {
  if (!state_) {
    return fail(fmt::format("state `state` is not registered for command `{}`", request_.name));
  }
  return state_.get();
}

Dispatcher::Dispatcher(runtime::WorkerPool& tasks, std::shared_ptr<AppState> state,
                       handles::AppHandle app)
    : tasks_(tasks),
      app_(std::move(app)),
      state_(std::move(state)),
      quick_tasks_(std::make_unique<runtime::WorkerPool>(runtime::WorkerPool::Options{
          .name = "quick tasks", .max_threads = 4, .keep_alive = std::chrono::seconds(10)})) {}

void Dispatcher::add(std::string_view name, CommandRuns runs, CommandBody body) {
  const CommandSpec* spec = find_command_spec(name);
  if (spec == nullptr) throw std::logic_error(fmt::format("{} is not a command", name));
  if (spec->runs != runs)
    throw std::logic_error(fmt::format("{} registered with the wrong kind", name));
  // Adding the same name again replaces the earlier body.
  commands_.insert_or_assign(std::string(name), Entry{runs, spec->quick, std::move(body)});
}

bool Dispatcher::has(std::string_view name) const { return commands_.contains(name); }

void Dispatcher::set_state(std::shared_ptr<AppState> state) {
  std::lock_guard lock(state_mutex_);
  state_ = std::move(state);
}

// Returns a shared copy, so a request keeps its state alive even if set_state replaces it
// meanwhile.
std::shared_ptr<AppState> Dispatcher::current_state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void Dispatcher::handle(handles::CommandRequest request, handles::CommandReply reply) {
  auto it = commands_.find(request.name);
  if (it == commands_.end()) {
    reply(fail(fmt::format("Command {} not found", request.name)));
    return;
  }
  const Entry& entry = it->second;
  if (entry.runs == CommandRuns::now) {
    CommandContext context(request, current_state(), app_);
    reply(run_body(entry.body, context));
    return;
  }
  // Shared because both the task and the refusal below need the reply.
  auto shared_reply = std::make_shared<handles::CommandReply>(std::move(reply));
  runtime::WorkerPool& pool = entry.quick ? *quick_tasks_ : tasks_;
  bool queued = pool.spawn([body = entry.body, request = std::move(request),
                            state = current_state(), app = app_, shared_reply]() {
    // The context keeps a reference to the request, so it is built here on the task's own copy.
    CommandContext context(request, state, app);
    (*shared_reply)(run_body(body, context));
  });
  if (!queued) (*shared_reply)(fail("The application is shutting down"));
}

}  // namespace zorvane::app
