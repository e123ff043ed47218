/*
 * Carries a models folder move or merge from the typed path to the final progress record.
 * move_models_dir checks the path and reads the current setting, then run_models_move takes the
 * relocation flag, repeats its checks under it and hands the plan to execute_models_move on the
 * worker. That step writes the pointer file, transfers, commits the setting for a move, and then
 * finishes; a failure before the commit is rolled back. Settings are read and changed under their
 * lock, and results travel as Status or Result up to final_record, which turns them into the
 * closing record.
 */
#include "relocation/move_task.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/byte_size.h"
#include "base/logging.h"
#include "base/path_text.h"
#include "base/trim.h"
#include "config/atomic_save.h"
#include "config/folder_settings.h"
#include "config/settings_file.h"
#include "json/json.h"
#include "models/resolver.h"
#include "relocation/path_tests.h"
#include "relocation/transfer.h"
#include "relocation/transfer_journal.h"
#include "system/drives.h"

namespace fs = std::filesystem;

namespace zorvane::relocation {

using base::path_text;
using base::trim_whitespace;
namespace logging = base::logging;
using config::AppSettings;
using config::default_settings;
using config::save_settings;
using config::write_file_atomically;
using handles::ActiveWorkCounts;
using handles::begin_models_relocation;
using handles::BusyKind;
using handles::BusyReason;
using handles::RelocationGuard;
using system::drive_for_path;

namespace {

constexpr std::string_view kFolderChanged =
    "The models folder changed while this was starting. Try again.";

std::string_view op_of(bool merge) { return merge ? "merge" : "move"; }

// The done counters stay at zero here; final_record fills them in on success.
ModelsMoveProgress record(bool merge, MovePhase phase, TransferTotals totals) {
  ModelsMoveProgress p;
  p.op = std::string(op_of(merge));
  p.phase = phase;
  p.bytes_total = totals.bytes;
  p.files_total = totals.files;
  return p;
}

// The final record of a guarded task, and the task's answer.
Status final_record(const MoveServices& services, bool merge, TransferTotals totals,
                    Result<std::optional<std::string>> outcome) {
  if (outcome) {
    ModelsMoveProgress done = record(merge, MovePhase::done, totals);
    done.bytes_done = totals.bytes;
    done.files_done = totals.files;
    // A done record can carry text in error: it is the note finish_transfer left, not a failure.
    done.error = *outcome;
    services.emit(done);
    return {};
  }
  const std::string& error = outcome.error();
  // Totals are given as zero, so a failed or cancelled record shows no amounts.
  ModelsMoveProgress last = record(merge, MovePhase::failed, {});
  // The prefix decides the phase. Plain "cancelled" gives the cancelled phase with no error text,
  // while "cancelled" followed by a roll-back suffix keeps the phase and also shows the whole
  // text.
  if (error.starts_with("cancelled")) {
    last.phase = MovePhase::cancelled;
    if (error != "cancelled") last.error = error;
  } else {
    last.error = error;
  }
  services.emit(last);
  return fail(error);
}

Status write_move_pointer(const fs::path& data_folder, const fs::path& journal_file) {
  json::Object o;
  o["journal"] = json::Value(stored_path_text(journal_file));
  const fs::path file = move_pointer_file(data_folder);
  if (auto saved = write_file_atomically(file, json::write_pretty(json::Value(std::move(o))));
      !saved) {
    return fail(fmt::format("Cannot write {}: {}", path_text(file), saved.error()));
  }
  return {};
}

// Errors are dropped because the task's own outcome matters more than a pointer that stays behind.
void remove_move_pointer(const fs::path& data_folder) {
  std::error_code ignored;
  fs::remove(move_pointer_file(data_folder), ignored);
}

// Runs on the blocking worker: the transfer, then (move) the subfolders and
// the commit, then the finishing step.
Result<std::optional<std::string>> execute_models_move(const MoveServices& services,
                                                       const TransferPlan& plan) {
  const TransferTotals totals = transfer_totals(plan);
  ThrottledProgressSink throttle(services.emit);
  TransferOptions options;
  // Also true when either volume cannot be determined, so the transfer then copies instead of
  // relying on a rename.
  options.copy_only = on_different_volumes(plan.source, plan.target);
  options.cancel = services.cancel.get();
  // The lambda holds throttle by reference, so options must not be used for progress after this
  // function returns.
  options.progress = [&throttle](const ModelsMoveProgress& p) { throttle(p); };
  options.ops = services.ops;
  options.store = JournalStore(journal_file_for(plan.target));
  // Written before the transfer starts, so an interrupted run can be traced to its journal; if the
  // pointer cannot be written, no file has been touched yet.
  ZTRY_VOID(write_move_pointer(services.data_folder, options.store.file()));

  auto journal = run_move_or_merge(plan, options);
  if (!journal) {
    remove_move_pointer(services.data_folder);
    return fail(journal.error());
  }
  // The last copying record may still be held back by the throttle; it has to go out before the
  // finishing record, which bypasses the throttle.
  throttle.flush_pending();

  // The setting is changed only after this step succeeds. Until then modelsDir still names the
  // source, so rolling the files back restores a matching state.
  Status committed = sync_transfer_targets(*journal, *services.ops);
  if (committed && !plan.merge) {
    committed = models::ensure_model_subfolders(plan.target);
    if (committed) committed = commit_models_dir_setting(services, plan.target);
  }
  if (!committed) {
    // Reached also when saving the settings failed; commit_models_dir_setting then leaves the
    // record in memory as it was, so only the files have to go back.
    const RollBackOutcome undone = roll_back_transfer(*journal, *services.ops, options.store);
    remove_move_pointer(services.data_folder);
    return fail(committed.error() + roll_back_suffix(undone, plan.target));
  }
  // The settings already say where the files are; the mark tells a merge
  // apart, whose settings do not change.
  journal->stage = JournalStage::finishing;
  JournalStep finishing;
  finishing.kind = JournalStep::Kind::finishing;
  // A failed append or flush is not reported: the files are in place and the setting is committed,
  // so the task must go on to finish rather than fail.
  if (options.store.append(finishing)) (void)options.store.flush();

  services.emit(record(plan.merge, MovePhase::finishing, totals));
  std::optional<std::string> note = finish_transfer(*journal, *services.ops);
  // The journal goes before the pointer, so a stop between the two leaves a pointer to a removed
  // journal rather than a journal nothing points to.
  options.store.remove();
  remove_move_pointer(services.data_folder);
  return note;
}

// Blocking steps answer "The background task stopped unexpectedly: {}"
// when they end by an exception rather than a result.
template <class F>
auto guarded_step(F&& step) -> decltype(step()) {
  // Turns an exception into an ordinary failure so that run_models_move still reaches its end step
  // and sends a final record. Exceptions not derived from std::exception pass through.
  try {
    return step();
  } catch (const std::exception& e) {
    return fail(fmt::format("The background task stopped unexpectedly: {}", e.what()));
  }
}

}  // namespace

fs::path move_pointer_file(const fs::path& data_folder) { return data_folder / "models-move.json"; }

Result<fs::path> check_new_models_dir(std::string_view text) {
  const std::string_view trimmed = trim_whitespace(text);
  if (trimmed.empty()) return fail("Choose a folder first.");
  // The system would end the path at the NUL and act on another folder.
  if (trimmed.find('\0') != std::string_view::npos) {
    return fail("The models folder path contains a NUL byte");
  }
  if (!fs::path(trimmed).is_absolute()) {
    return fail("Choose a full folder path (for example /mnt/models).");
  }
  ZTRY_VOID(config::check_studio_folder("models", fs::path(trimmed)));
  return fs::path(trimmed);
}

Result<fs::path> read_models_dir_setting(const MoveServices& services) {
  // The guard lives until the return value has been copied, so the path is read entirely under the
  // lock.
  auto guard = ZTRY(services.settings->lock());
  return guard->models_dir;
}

std::vector<std::string> describe_busy_work(const ActiveWorkCounts& busy) {
  std::vector<std::string> out;
  for (const BusyReason& r : busy) {
    const bool one = r.count == 1;
    std::string_view noun;
    switch (r.kind) {
      case BusyKind::render_jobs:
        noun = one ? "render job" : "render jobs";
        break;
      case BusyKind::upscales:
        noun = one ? "upscale" : "upscales";
        break;
      case BusyKind::model_downloads:
        noun = one ? "model download" : "model downloads";
        break;
      case BusyKind::engine_installs:
        noun = one ? "engine install" : "engine installs";
        break;
      case BusyKind::models_relocation:
        // Goes on with the next reason in the loop; leaving the switch instead would push a count
        // with an empty noun.
        continue;
    }
    out.push_back(fmt::format("{} {}", r.count, noun));
  }
  return out;
}

ActiveWorkCounts busy_besides_relocation(const MoveServices& services) {
  // Without a busy callback the program counts as idle.
  ActiveWorkCounts busy = services.busy ? services.busy() : ActiveWorkCounts{};
  // run_models_move calls the guard while it holds the relocation flag itself, so that entry would
  // make the task refuse its own run.
  std::erase_if(busy, [](const BusyReason& r) { return r.kind == BusyKind::models_relocation; });
  return busy;
}

Status models_move_guard(const MoveServices& services) {
  const ActiveWorkCounts busy = busy_besides_relocation(services);
  if (busy.empty()) return {};
  return fail(fmt::format(
      "Cannot move model files while work is running ({}). Wait for it to finish or cancel it "
      "first.",
      fmt::join(describe_busy_work(busy), ", ")));
}

Status recheck_models_dir(const MoveServices& services, const fs::path& default_dir, bool merge,
                          const fs::path& expected, const fs::path& source) {
  const fs::path current = ZTRY(read_models_dir_setting(services));
  // Compares by text alone. A nested path or no match counts as changed too, since only the answer
  // same passes.
  if (paths_same_place(current, expected) != PathIssue::same)
    return fail(std::string(kFolderChanged));
  if (merge) {
    std::error_code ec;
    // A merge source still qualifies when the default folder neither equals, contains nor lies
    // inside the current one, still exists, and is the folder the merge was started with.
    const bool leftover = !folders_same_place(default_dir, current) &&
                          fs::is_directory(default_dir, ec) &&
                          paths_same_place(default_dir, source) == PathIssue::same;
    if (!leftover) return fail(std::string(kFolderChanged));
  }
  return {};
}

Result<TransferPlan> plan_move_step(const fs::path& source, const fs::path& target, bool merge) {
  TransferPlan plan = ZTRY(plan_models_relocation(source, target, merge));
  const std::uint64_t bytes = transfer_totals(plan).bytes;
  // Within one volume the transfer is not forced to copy, so free space is not checked. Across
  // volumes, free space exactly equal to the need is accepted.
  if (bytes > 0 && on_different_volumes(source, target)) {
    const std::uint64_t free = drive_for_path(target);
    if (free < bytes) {
      return fail(fmt::format("Not enough free space at {}: {} needed, {} available.",
                              path_text(target), base::byte_size_text(bytes),
                              base::byte_size_text(free)));
    }
  }
  return plan;
}

Status commit_models_dir_setting(const MoveServices& services, const fs::path& new_dir) {
  // The lock is held from the copy through the save, so no other holder can change the settings in
  // between and have its change overwritten.
  auto guard = ZTRY(services.settings->lock());
  AppSettings updated = *guard;
  updated.models_dir = new_dir;
  ZTRY_VOID(save_settings(services.settings_file, updated));
  *guard = std::move(updated);
  return {};
}

Status run_models_move(const MoveServices& services, const fs::path& source, const fs::path& target,
                       bool merge) {
  (void)ZTRY(guarded_step([&] { return plan_move_step(source, target, merge); }));
  // Held in an optional so that end can give the flag back before the final record is sent.
  std::optional<RelocationGuard> guard(ZTRY(begin_models_relocation(services.gate)));
  // Every exit below goes through this lambda; a plain return would release the flag but leave the
  // front end without a final record.
  auto end = [&](TransferTotals totals, Result<std::optional<std::string>> outcome) {
    guard.reset();  // new work may start as soon as the front end hears the end
    return final_record(services, merge, totals, std::move(outcome));
  };

  // Asked only once the flag is held, so work that began between the first plan and the flag is
  // still seen.
  if (auto busy = models_move_guard(services); !busy) return end({}, fail(busy.error()));
  const fs::path default_dir = default_settings().models_dir;
  // For a merge modelsDir is the target and must still be so; for a move it is the source.
  if (auto same = recheck_models_dir(services, default_dir, merge, merge ? target : source, source);
      !same) {
    return end({}, fail(same.error()));
  }
  // A cancel left set by an earlier run would otherwise stop this one as well.
  services.cancel->store(false);
  auto plan = guarded_step([&] { return plan_move_step(source, target, merge); });
  if (!plan) return end({}, fail(plan.error()));
  const TransferTotals totals = transfer_totals(*plan);

  // An empty plan skips the engine release, the journal and the preparing record. A move still
  // creates the subfolders and commits the setting; a merge has nothing left to do and reports
  // done.
  if (nothing_to_move(*plan)) {
    if (merge) return end(totals, std::optional<std::string>{});
    Status set_up = guarded_step([&]() -> Status {
      ZTRY_VOID(models::ensure_model_subfolders(target));
      return commit_models_dir_setting(services, target);
    });
    if (!set_up) return end(totals, fail(set_up.error()));
    return end(totals, std::optional<std::string>{});
  }

  if (services.release_engine) {
    if (auto released = services.release_engine(); !released) {
      logging::get("relocation")
          ->warn("Could not release the engine before moving model files: {}", released.error());
    }
  }
  services.emit(record(merge, MovePhase::preparing, totals));
  auto outcome = guarded_step([&] { return execute_models_move(services, *plan); });
  return end(totals, std::move(outcome));
}

Result<RelocationPlan> plan_models_move(const MoveServices& services, std::string_view new_dir) {
  const fs::path target = ZTRY(check_new_models_dir(new_dir));
  const fs::path source = ZTRY(read_models_dir_setting(services));
  PlanContext context;
  // Busy work, updates and a running relocation are passed on as facts for the preview instead of
  // refusing it.
  context.busy = busy_besides_relocation(services);
  context.updating =
      services.gate.update_installing->load() || services.gate.update_required->load();
  context.relocating = services.gate.models_relocating->load();
  return guarded_step([&] { return build_relocation_plan(source, target, std::move(context)); });
}

Status move_models_dir(const MoveServices& services, std::string_view new_dir) {
  const fs::path target = ZTRY(check_new_models_dir(new_dir));
  // Read before the flag is taken; recheck_models_dir later compares the setting with this value,
  // so a change in between ends the move.
  const fs::path source = ZTRY(read_models_dir_setting(services));
  return run_models_move(services, source, target, false);
}

}  // namespace zorvane::relocation
