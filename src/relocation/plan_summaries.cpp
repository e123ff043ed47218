/*
 * Condenses a transfer plan into the figures shown to a user. The move preview runs the planner
 * itself, in move mode, and adds facts about volumes, free space and leftover backups; the other
 * functions take a finished plan and only loop over its entries, without touching the disk.
 */
#include "relocation/plan_summaries.h"

#include "base/path_text.h"
#include "relocation/leftovers.h"
#include "system/drives.h"

namespace fs = std::filesystem;

namespace zorvane::relocation {

using base::path_text;
using system::drive_for_path;

namespace {

// Compared with a strict "greater than": 999,999 bytes do not pass, 1,000,000 do.
constexpr std::uint64_t kModelFileThreshold = 999'999;

}  // namespace

TransferTotals transfer_totals(const TransferPlan& plan) {
  TransferTotals totals;
  for (const PlanEntry& e : plan.entries) {
    if (e.kind != EntryKind::transfer) continue;
    totals.bytes += e.size;
    ++totals.files;
  }
  return totals;
}

// Redundant files and superseded partials count as work, so a plan made up of duplicates alone
// answers false.
bool nothing_to_move(const TransferPlan& plan) {
  for (const PlanEntry& e : plan.entries) {
    if (e.kind != EntryKind::conflict) return false;
  }
  return true;
}

Result<RelocationPlan> build_relocation_plan(const fs::path& source, const fs::path& target,
                                             PlanContext context) {
  RelocationPlan out;
  out.source_dir = path_text(source);
  out.target_dir = path_text(target);
  out.same_volume = !on_different_volumes(source, target);
  out.target_free_bytes = drive_for_path(target);
  out.path_issue = paths_same_place(source, target);
  out.busy = std::move(context.busy);
  out.updating = context.updating;
  out.relocating = context.relocating;

  TransferPlan plan;
  // With a textual path issue the plan stays empty: the preview still succeeds, with zero counts
  // and nothing_to_move true. Other overlaps come back as the planner's failure.
  if (!out.path_issue) plan = ZTRY(plan_models_relocation(source, target, false));
  for (const PlanEntry& e : plan.entries) {
    if (e.kind == EntryKind::transfer) {
      ++out.files_to_transfer;
      out.bytes_to_transfer += e.size;
      if (e.replaces_target) out.replaced_files.push_back(rel_path_text(e.rel_path));
    } else if (e.kind == EntryKind::redundant) {
      out.duplicate_bytes += e.size;
    } else if (e.kind == EntryKind::conflict) {
      out.conflicts.push_back(rel_path_text(e.rel_path));
    }
  }
  for (const fs::path& link : plan.links_left_behind) {
    out.links_left_behind.push_back(rel_path_text(link));
  }
  for (const fs::path& special : plan.special_files_left_behind) {
    out.special_files_left_behind.push_back(rel_path_text(special));
  }
  if (!out.path_issue) {
    for (const fs::path& folder : {source, target}) {
      for (const fs::path& backup : find_leftover_files(folder, kBackupSuffix)) {
        out.leftover_backups.push_back(path_text(backup));
      }
    }
  }
  out.nothing_to_move = nothing_to_move(plan);
  // Free space matters only across volumes, and an exact fit is enough: 500 bytes free for 500 to
  // transfer passes.
  out.enough_space = out.same_volume || out.target_free_bytes >= out.bytes_to_transfer;
  return out;
}

bool stranded_folder_worth_listing(const TransferPlan& plan) {
  for (const PlanEntry& e : plan.entries) {
    if (e.kind == EntryKind::superseded_target_partial) return true;
    // A conflicting ".part" does not count by its name, but can still qualify by size below, where
    // the kind of entry plays no part.
    if ((e.kind == EntryKind::transfer || e.kind == EntryKind::redundant) &&
        name_ends_with(e.rel_path, ".part")) {
      return true;
    }
    if (e.size > kModelFileThreshold) return true;
  }
  return false;
}

// Describes the source side only. A transfer of 300 bytes, a redundant file of 200 and a conflict
// of 100 give 3 files, 600 total bytes, 200 duplicate bytes, one conflict and mergeable true.
StrandedFolderEntry stranded_folder_entry(const TransferPlan& plan) {
  StrandedFolderEntry entry;
  entry.dir = path_text(plan.source);
  for (const PlanEntry& e : plan.entries) {
    // This entry names a file in the target, so it must not add to the source folder's counts or
    // make it mergeable.
    if (e.kind == EntryKind::superseded_target_partial) continue;
    ++entry.files;
    entry.total_bytes += e.size;
    if (e.kind == EntryKind::redundant) entry.duplicate_bytes += e.size;
    if (e.kind == EntryKind::conflict) {
      entry.conflicts.push_back(rel_path_text(e.rel_path));
    } else {
      // One entry that is not a conflict is enough; a folder holding only conflicts stays
      // unmergeable.
      entry.mergeable = true;
    }
  }
  return entry;
}

}  // namespace zorvane::relocation
