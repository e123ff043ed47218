// Moving the models folder (mode "move") and pouring a leftover models
// folder into the current one (mode "merge"): the checks, the guarded task
// with its "models-move-progress" records, and the settings commit.
//
// The task plans twice: once unguarded (a failure then ends it with its
// text alone), and again once it holds the relocation flag; the second plan
// is carried out. modelsDir changes at most once, after every file is in
// place; a merge never changes the settings.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/try.h"
#include "config/app_settings.h"
#include "handles/work_gate.h"
#include "platform/file_ops.h"
#include "relocation/move_progress.h"
#include "relocation/plan.h"
#include "relocation/plan_summaries.h"
#include "runtime/guarded.h"

namespace zorvane::relocation {

// What the move needs of the rest of the program.
struct MoveServices {
  std::shared_ptr<runtime::Guarded<config::AppSettings>> settings;
  std::filesystem::path settings_file;
  // Where the pointer to a running move's journal is kept, so the next
  // start can find it.
  std::filesystem::path data_folder;
  handles::WorkGate gate;
  std::shared_ptr<std::atomic<bool>> cancel;
  // The busy snapshot of the whole program (render jobs, upscales, model
  // downloads including those still winding down, engine installs, the
  // relocation flag).
  std::function<handles::ActiveWorkCounts()> busy;
  // Releases the engine before files move; its error is only logged.
  std::function<Status()> release_engine;
  // Sends one "models-move-progress" record; never fails.
  std::function<void(const ModelsMoveProgress&)> emit;
  platform::FileOps* ops = &platform::real_file_ops();
};

// Trimmed; "Choose a folder first." when empty; "The models folder path
// contains a NUL byte"; "Choose a full folder path (for example
// /mnt/models)." unless absolute. Existence is not checked.
Result<std::filesystem::path> check_new_models_dir(std::string_view text);

// A copy of modelsDir, or "Settings lock poisoned".
Result<std::filesystem::path> read_models_dir_setting(const MoveServices& services);

// "2 render jobs", "1 model download", ... in the busy list's order.
std::vector<std::string> describe_busy_work(const handles::ActiveWorkCounts& busy);

// The busy snapshot without its models-relocation entry.
handles::ActiveWorkCounts busy_besides_relocation(const MoveServices& services);

// Refuses while anything but a relocation runs: "Cannot move model files
// while work is running ({}). Wait for it to finish or cancel it first."
Status models_move_guard(const MoveServices& services);

// "The models folder changed while this was starting. Try again." when
// modelsDir is no longer `expected`, or (merge) the leftover folder no
// longer qualifies.
Status recheck_models_dir(const MoveServices& services, const std::filesystem::path& default_dir,
                          bool merge, const std::filesystem::path& expected,
                          const std::filesystem::path& source);

// The planner, and across volumes the free-space check ("Not enough free
// space at {}: {} needed, {} available."). Blocking.
Result<TransferPlan> plan_move_step(const std::filesystem::path& source,
                                    const std::filesystem::path& target, bool merge);

// Saves the settings with modelsDir replaced, under the settings lock, and
// only then changes the record in memory.
Status commit_models_dir_setting(const MoveServices& services,
                                 const std::filesystem::path& new_dir);

// The whole task; answers when it has ended. Fails with the text that its
// final record carries ("cancelled" for a plain cancel).
Status run_models_move(const MoveServices& services, const std::filesystem::path& source,
                       const std::filesystem::path& target, bool merge);

// plan_models_move: the preview; never takes the flag, sends nothing.
Result<RelocationPlan> plan_models_move(const MoveServices& services, std::string_view new_dir);

// move_models_dir.
Status move_models_dir(const MoveServices& services, std::string_view new_dir);

// The file in the data folder that names the running move's journal.
std::filesystem::path move_pointer_file(const std::filesystem::path& data_folder);

}  // namespace zorvane::relocation
