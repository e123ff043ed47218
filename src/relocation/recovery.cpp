/*
 * Follows the pointer file to a journal and hands it to finish_transfer or roll_back_transfer,
 * depending on whether the move counts as committed. The folders gathered on the way are then
 * swept for leftover files, and the current models folder is swept even when no move was
 * interrupted. The records on disk are cleared last, so a later start can pick up after one that
 * died.
 */
#include "relocation/recovery.h"

#include <optional>
#include <set>
#include <system_error>

#include "base/logging.h"
#include "base/path_text.h"
#include "base/read_file.h"
#include "json/json.h"
#include "relocation/leftovers.h"
#include "relocation/path_tests.h"
#include "relocation/transfer.h"

namespace fs = std::filesystem;

namespace zorvane::relocation {

using base::path_text;
using base::read_file_bytes;
namespace logging = base::logging;

namespace {

// An unreadable file, bad JSON, a non-object and a missing or non-string "journal" all give
// nullopt, which the caller treats like a journal that fails to load.
std::optional<fs::path> journal_named_by(const fs::path& pointer) {
  auto text = read_file_bytes(pointer);
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Value* journal = doc->find("journal");
  if (!journal || !journal->is_string()) return std::nullopt;
  return path_from_stored_text(journal->as_string());
}

}  // namespace

RecoveryReport recover_interrupted_move(const MoveServices& services) {
  auto log = logging::get("relocation");
  RecoveryReport report;
  const fs::path pointer = move_pointer_file(services.data_folder);
  std::set<fs::path> folders;
  if (auto current = read_models_dir_setting(services)) folders.insert(*current);

  std::error_code ec;
  const bool interrupted = fs::exists(pointer, ec);
  std::optional<JournalStore> finished_journal;
  if (interrupted) {
    const auto journal_file = journal_named_by(pointer);
    auto journal = journal_file ? load_journal(*journal_file) : fail(std::string("no journal"));
    if (!journal) {
      // Nothing was journalled yet (or the journal went with its folder).
      report.outcome = RecoveryReport::Outcome::unreadable;
      // The journal lives in the move's target, which may still hold its
      // temporaries (a start that ended while sweeping them).
      if (journal_file) folders.insert(journal_file->parent_path());
      log->warn("An interrupted models-folder move left no readable journal at {}",
                journal_file ? path_text(*journal_file) : path_text(pointer));
    } else {
      folders.insert(journal->plan.source);
      folders.insert(journal->plan.target);
      const auto current = read_models_dir_setting(services);
      // The finishing stage settles it for both kinds. A plain move also counts as committed once
      // the setting names the target, even if the journal's stage lags behind: rolling back would
      // empty the folder now in use. A merge can pour into the folder that is already current, so
      // there the setting proves nothing.
      const bool committed =
          journal->stage == JournalStage::finishing ||
          (!journal->plan.merge && current &&
           folders_same_place(*current, journal->plan.target) == PathIssue::same);
      const JournalStore store(*journal_file);
      if (committed) {
        report.outcome = RecoveryReport::Outcome::finished;
        if (auto note = finish_transfer(*journal, *services.ops)) report.problems.push_back(*note);
        // roll_back_transfer removes the journal itself, but finish_transfer leaves it, so the
        // store is kept for removal after the sweep.
        finished_journal = store;
      } else {
        report.outcome = RecoveryReport::Outcome::rolled_back;
        report.problems = roll_back_transfer(*journal, *services.ops, store).problems;
      }
      log->info("Recovered an interrupted models-folder {} from {} to {}: {}", journal->op,
                path_text(journal->plan.source), path_text(journal->plan.target),
                committed ? "finished it" : "rolled it back");
      for (const std::string& problem : report.problems) log->warn("{}", problem);
    }
  }

  for (const fs::path& folder : folders) {
    for (const fs::path& temporary : find_leftover_files(folder, kMovingSuffix)) {
      if (services.ops->remove_file(temporary) == 0)
        report.removed_temporaries.push_back(temporary);
    }
    // Backups are reported and not deleted: after a failed restore, one may be the only copy of
    // the old file.
    for (const fs::path& backup : find_leftover_files(folder, kBackupSuffix)) {
      report.leftover_backups.push_back(backup);
      log->warn("{} is left over from an interrupted move; remove or restore it",
                path_text(backup));
    }
  }
  // The journal and the pointer go last: a start that dies while sweeping
  // leaves them, and the next start sweeps the same folders again.
  if (finished_journal) finished_journal->remove();
  // The journal goes before the pointer: a death between the two leaves a pointer without a
  // journal, which the next start reports as unreadable and then clears.
  if (interrupted) fs::remove(pointer, ec);
  return report;
}

}  // namespace zorvane::relocation
