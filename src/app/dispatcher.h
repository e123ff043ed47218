// The command dispatcher: matches a request's name exactly against the
// registered commands, runs the body at once (synchronous commands) or as a
// detached task on the task pool, and answers every request exactly once.
// A name that is not registered answers "Command {} not found".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "app/command_args.h"
#include "app/command_table.h"
#include "handles/app_handle.h"
#include "handles/command_handler.h"
#include "runtime/worker_pool.h"

namespace zorvane::app {

// Everything a body can ask for, read on demand in the body's own order.
class CommandContext {
 public:
  CommandContext(const handles::CommandRequest& request, std::shared_ptr<AppState> state,
                 handles::AppHandle app)
      : request_(request), args_(request), state_(std::move(state)), app_(std::move(app)) {}

  const CommandArgs& args() const { return args_; }
  // The shared state; fails when none is registered (unframed text).
  Result<AppState*> state() const;
  const handles::AppHandle& app() const { return app_; }
  // The request as received (raw bytes or JSON).
  const handles::CommandRequest& raw_request() const { return request_; }

 private:
  const handles::CommandRequest& request_;
  CommandArgs args_;
  std::shared_ptr<AppState> state_;
  handles::AppHandle app_;
};

// Answers compact JSON text or one error text.
using CommandBody = std::function<Result<std::string>(CommandContext&)>;

class Dispatcher final : public handles::CommandHandler {
 public:
  // `state` may be null until set-up registers it (bodies then fail on
  // reading it). `tasks` runs the asynchronous commands and must outlive
  // every request handed to this dispatcher. Their bodies block (downloads,
  // copies, child programs), so the program gives its blocking pool: a task
  // command then never waits for a thread another one holds. Quick tasks
  // (CommandSpec::quick) run on the dispatcher's own small pool instead.
  Dispatcher(runtime::WorkerPool& tasks, std::shared_ptr<AppState> state, handles::AppHandle app);

  // REQUIRES: before the first handle(); `name` is in the command table with
  // this `runs` (a mismatch throws std::logic_error).
  void add(std::string_view name, CommandRuns runs, CommandBody body);
  bool has(std::string_view name) const;

  void set_state(std::shared_ptr<AppState> state);

  void handle(handles::CommandRequest request, handles::CommandReply reply) override;

 private:
  struct Entry {
    CommandRuns runs;
    bool quick;
    CommandBody body;
  };
  std::shared_ptr<AppState> current_state() const;

  runtime::WorkerPool& tasks_;
  handles::AppHandle app_;
  mutable std::mutex state_mutex_;
  std::shared_ptr<AppState> state_;
  std::map<std::string, Entry, std::less<>> commands_;
  // Last, so that it ends first, waiting for the quick tasks in hand.
  std::unique_ptr<runtime::WorkerPool> quick_tasks_;
};

// Helper for bodies: a value in its compact JSON form.
template <class T>
Result<std::string> json_answer(const T& value) {
  return json::to_compact(value);
}

}  // namespace zorvane::app
