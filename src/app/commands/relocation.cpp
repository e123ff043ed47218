// The models-folder relocation commands, the drive scan they start from,
// and the start-up recovery of an interrupted move.

#include "app/commands/relocation.h"

#include <sys/stat.h>

#include <exception>

#include "app/commands/commands.h"
#include "app/commands/hardware.h"
#include "app/dispatcher.h"
#include "config/app_settings.h"
#include "config/settings_file.h"
#include "json/json.h"
#include "platform/known_folders.h"
#include "relocation/leftovers.h"
#include "relocation/recovery.h"
#include "relocation/stranded.h"

namespace zorvane::app {

relocation::MoveServices move_services_for(const std::shared_ptr<AppState>& state,
                                           handles::AppHandle app) {
  relocation::MoveServices s;
  s.settings = state->settings;
  s.settings_file = config::settings_file_path();
  s.data_folder = platform::data_folder();
  s.gate = state->work_gate;
  s.cancel = state->relocation_cancel;
  // Every kind of running work, downloads winding down included, comes
  // from the one busy snapshot.
  s.busy = [state] { return snapshot_busy_work(*state); };
  s.release_engine = [slot = state->engine_runtime]() -> Status {
    ZTRY(engine::panic_release_resources(*slot));
    return {};
  };
  s.emit = [app](const relocation::ModelsMoveProgress& p) {
    app.emit(relocation::kMoveProgressEvent, json::to_compact(p));
  };
  s.ops = state->file_ops.get();
  return s;
}

void start_interrupted_move_recovery(const std::shared_ptr<AppState>& state, handles::AppHandle app,
                                     runtime::WorkerPool& blocking) {
  relocation::MoveServices services = move_services_for(state, std::move(app));
  struct stat st;
  const bool journalled =
      ::stat(relocation::move_pointer_file(services.data_folder).c_str(), &st) == 0;
  if (!journalled) {
    blocking.spawn([services] {
      if (auto current = relocation::read_models_dir_setting(services)) {
        for (const auto& left :
             relocation::find_leftover_files(*current, relocation::kMovingSuffix)) {
          std::error_code ignored;
          std::filesystem::remove(left, ignored);
        }
      }
    });
    return;
  }
  // Taken here, before any command runs, and whatever else the gate says:
  // the folders must be whole before anything uses them.
  bool expected = false;
  if (!state->work_gate.models_relocating->compare_exchange_strong(expected, true)) return;
  auto guard = std::make_shared<handles::RelocationGuard>(state->work_gate.models_relocating);
  blocking.spawn([services, guard] { (void)relocation::recover_interrupted_move(services); });
}

namespace {

Result<std::string> get_storage_choices(CommandContext&) {
  try {
    const config::AppSettings defaults = config::default_settings();
    return get_storage_choices_body(defaults.models_dir, defaults.outputs_dir);
  } catch (const std::exception& e) {
    return fail(std::string("Drive scan failed: ") + e.what());
  }
}

// Sets the flag whether or not a move runs; a move clears it when it
// starts, so a cancel sent while nothing moves has no later effect.
Result<std::string> cancel_models_relocation(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  state->relocation_cancel->store(true);
  return std::string("null");
}

// The bodies run as tasks; the move's services keep the state alive.
Result<relocation::MoveServices> services_of(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  // The state is owned by the back end for the program's life; the
  // services hold its shared members, not the state itself.
  return move_services_for(std::shared_ptr<AppState>(std::shared_ptr<void>(), state), c.app());
}

Result<std::string> plan_models_move(CommandContext& c) {
  const std::string new_dir = ZTRY(c.args().required<std::string>("newDir"));
  const auto services = ZTRY(services_of(c));
  return json_answer(ZTRY(relocation::plan_models_move(services, new_dir)));
}

Result<std::string> move_models_dir(CommandContext& c) {
  const std::string new_dir = ZTRY(c.args().required<std::string>("newDir"));
  const auto services = ZTRY(services_of(c));
  ZTRY_VOID(relocation::move_models_dir(services, new_dir));
  return std::string("null");
}

Result<std::string> scan_stranded_models(CommandContext& c) {
  const auto services = ZTRY(services_of(c));
  const auto entry = ZTRY(relocation::scan_stranded_models(services));
  if (!entry) return std::string("null");
  return json_answer(*entry);
}

Result<std::string> merge_stranded_models(CommandContext& c) {
  const auto services = ZTRY(services_of(c));
  ZTRY_VOID(relocation::merge_stranded_models(services));
  return std::string("null");
}

Result<std::string> delete_stranded_models(CommandContext& c) {
  const auto services = ZTRY(services_of(c));
  return std::to_string(ZTRY(relocation::delete_stranded_models(services)));
}

}  // namespace

std::span<const CommandSpec> relocation_commands() {
  using enum CommandRuns;
  static constexpr CommandSpec kCommands[] = {
      {"get_storage_choices", task, get_storage_choices, /*quick=*/true},
      {"cancel_models_relocation", now, cancel_models_relocation},
      {"plan_models_move", task, plan_models_move, /*quick=*/true},
      {"move_models_dir", task, move_models_dir},
      {"scan_stranded_models", task, scan_stranded_models, /*quick=*/true},
      {"merge_stranded_models", task, merge_stranded_models},
      {"delete_stranded_models", task, delete_stranded_models},
  };
  return kCommands;
}

}  // namespace zorvane::app
