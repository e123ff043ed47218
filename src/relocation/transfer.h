// Carrying out a plan: each transferred file is renamed (same volume) or
// copied through a ".moving" temporary file, checked against its source as
// it is written, and renamed into place; the copies of a batch of files are
// flushed together. A target file that is replaced is first renamed aside
// as ".zvbak". No rename ever replaces what exists at its destination.
// Source files are deleted only by the finishing step, after the target's
// files and folder entries are on the disk and each copy is known to equal
// its source.
//
// Everything changed is journalled (and logged, when a store is given) so a
// failure, a cancel or a crash can be rolled back. The cost of the journal
// per file does not grow with the number of files: steps are appended, and
// the log is flushed once per batch (and before each rename that replaces a
// file at the target).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/try.h"
#include "platform/file_ops.h"
#include "relocation/move_progress.h"
#include "relocation/plan.h"
#include "relocation/transfer_journal.h"

namespace zorvane::relocation {

inline constexpr std::size_t kCopyChunk = 4u << 20;

struct TransferOptions {
  // Copy every file, never rename across (the folders are not known to
  // share a volume).
  bool copy_only = false;
  // Read before every file and every 4 MiB chunk; "cancelled" when set.
  const std::atomic<bool>* cancel = nullptr;
  ProgressSink progress;  // copying records
  platform::FileOps* ops = &platform::real_file_ops();
  JournalStore store;  // where the journal is saved as it grows
};

// Transfers the plan's transfer entries in order. On failure everything is
// rolled back first; the text then carries "; rollback incomplete: {}" when
// something could not be put back, and "; {} of completed copies stay at
// {}" when finished copies that replaced nothing were kept at the target.
Result<TransferJournal> run_move_or_merge(const TransferPlan& plan, TransferOptions options);

struct RollBackOutcome {
  std::vector<std::string> problems;
  std::uint64_t bytes_left_at_target = 0;  // completed copies kept there
};

// Puts the folders back as far as the disk allows. Consumes the journal's
// changes; removes the saved journal (before the created folders, so the
// target can go too).
RollBackOutcome roll_back_transfer(TransferJournal& journal, platform::FileOps& ops,
                                   const JournalStore& store = {});

// What a failure text adds after a roll-back: "; rollback incomplete: {}"
// and "; {} of completed copies stay at {}", each when it applies.
std::string roll_back_suffix(const RollBackOutcome& outcome, const std::filesystem::path& target);

// The roll-back after a failed commit: the problems joined with "; ".
Status undo_transfer(TransferJournal& journal, platform::FileOps& ops,
                     const JournalStore& store = {});

// Flushes every target folder that gained an entry. "Cannot flush {}: {}".
Status sync_transfer_targets(const TransferJournal& journal, platform::FileOps& ops);

// After the commit: deletes the sources whose copies are whole at the
// target, the redundant sources, the superseded partial downloads and the
// backups, then prunes emptied source folders. Answers the notes of what it
// kept or could not do, joined with "; ", or none.
std::optional<std::string> finish_transfer(TransferJournal& journal, platform::FileOps& ops);

// "2.5 GB": bytes / 2^30 with one decimal.
std::string format_gb(std::uint64_t bytes);

}  // namespace zorvane::relocation
