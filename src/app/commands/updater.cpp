// The application updater's commands. None of them fails once the updater
// runs: problems show in the status they answer.

#include "app/commands/commands.h"
#include "app/dispatcher.h"
#include "updater/app_update.h"

namespace zorvane::app {
namespace {

// Guards every updater command against a null updater. The pointer is borrowed: the state owns the
// updater, and the command's context keeps that state alive while the body runs.
Result<updater::AppUpdater*> running_updater(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  if (!state->updater) return fail("The updater is not running yet");
  return state->updater.get();
}

Result<std::string> updater_status(CommandContext& c) {
  updater::AppUpdater* service = ZTRY(running_updater(c));
  // The blockers are gathered afresh for each request, so the status reflects what stands in the
  // way at that moment.
  return json_answer(service->updater_status(service->blockers()));
}

Result<std::string> updater_check(CommandContext& c) {
  updater::AppUpdater* service = ZTRY(running_updater(c));
  return json_answer(service->check_for_updates());
}

Result<std::string> updater_install(CommandContext& c) {
  updater::AppUpdater* service = ZTRY(running_updater(c));
  return json_answer(service->install_update());
}

}  // namespace

std::span<const CommandSpec> updater_commands() {
  using enum CommandRuns;
  // The status is answered on the calling thread, while checking and installing go to the task
  // pool and do not hold that thread up.
  static constexpr CommandSpec kCommands[] = {
      {"updater_status", now, updater_status},
      {"updater_check", task, updater_check},
      {"updater_install", task, updater_install},
  };
  return kCommands;
}

}  // namespace zorvane::app
