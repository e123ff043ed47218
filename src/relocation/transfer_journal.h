// The record of every change a transfer made, kept in memory and saved
// beside the target as it grows, so that a move that dies half-way can be
// rolled back or finished at the next start.
//
// On disk the journal is a record (the plan and the state when it was last
// written whole) and an append-only log of the steps taken since, one line
// each; loading replays the log over the record and ignores a last line cut
// short. A step is recorded before the change it describes and taken back
// when the change fails; steps that must reach the disk before their change
// (a rename that moves a source or sets a file aside) are flushed before it,
// in batches where the transfer announces a run of renames ahead, while the
// others (a folder made, a file done, the marks of a copy) may be lost to a
// crash without harm. The roll-back looks at the disk to see whether a
// recorded change happened, which makes it safe to run on a journal cut
// short by a crash, and to run twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/try.h"
#include "relocation/plan.h"

namespace zorvane::relocation {

struct TransferredFile {
  std::filesystem::path source;
  std::filesystem::path target;
  std::size_t item = 0;
  bool copied = false;  // else renamed
  bool set_aside = false;
  // Copies only: the source as it was read, the target once in place. A
  // later deletion of the source trusts the copy only while both still
  // match; otherwise it compares the files again.
  std::optional<FileStamp> source_stamp;
  std::optional<FileStamp> target_stamp;
};

struct SetAsideFile {
  std::filesystem::path former;
  std::filesystem::path backup;
  std::size_t item = 0;
};

enum class JournalStage { transferring, finishing };

struct TransferJournal {
  TransferPlan plan;
  std::string op;  // "move" or "merge"
  JournalStage stage = JournalStage::transferring;
  std::vector<TransferredFile> transferred;
  std::vector<SetAsideFile> set_aside;
  std::vector<std::filesystem::path> temporaries;
  std::vector<std::filesystem::path> created_folders;  // outermost first
  std::size_t current_item = 0;                        // index among the plan's transfer entries
  std::size_t items_completed = 0;
  // Items whose copies are known to be on the disk (flushed); copies of
  // later completed items are compared with their sources before they are
  // trusted. A record without it trusts every completed item.
  std::optional<std::size_t> items_synced;
  // Log steps already contained in the record; replay skips them.
  std::uint64_t steps_folded = 0;
};

// One line of the step log.
struct JournalStep {
  enum class Kind {
    folder,
    temporary,
    set_aside,
    set_aside_undone,
    transferred,
    transferred_undone,
    stamps,
    done,
    synced,
    finishing  // the move is committed; its sources may go
  };
  Kind kind = Kind::done;
  std::filesystem::path path;   // folder, temporary; the source (transferred*, stamps)
  std::filesystem::path other;  // the target (transferred), the backup (set_aside*)
  std::size_t item = 0;         // set_aside, transferred; the count (done, synced)
  bool copied = false;
  bool set_aside = false;
  std::optional<FileStamp> source_stamp;
  std::optional<FileStamp> target_stamp;
};

// Applies one step to the journal in memory, as replay does.
void apply_step(TransferJournal& journal, const JournalStep& step);

// A path as journal text and back, byte for byte ("%" and, in names that
// are not UTF-8, every byte above 0x7f escaped as %XX).
std::string stored_path_text(const std::filesystem::path& path);
std::optional<std::filesystem::path> path_from_stored_text(std::string_view text);

// The journal's file inside the target folder.
std::filesystem::path journal_file_for(const std::filesystem::path& target);

// The step log beside a journal record.
std::filesystem::path journal_log_file_for(const std::filesystem::path& record);

std::string journal_to_text(const TransferJournal& journal);
Result<TransferJournal> journal_from_text(std::string_view text);
// Replays the lines of a log over `journal`, skipping the steps the record
// already holds; a damaged line (the last one of a log cut by a crash) ends
// the replay.
void replay_log(TransferJournal& journal, std::string_view log);

// The journal on disk: the record saved atomically and the step log
// appended to. Without a file it keeps nothing (a transfer in memory
// only). Copies share one log. Not thread-safe.
class JournalStore {
 public:
  JournalStore() = default;
  explicit JournalStore(std::filesystem::path file);

  // The whole journal as the record; the step log starts again empty.
  // "Cannot write {}: {}".
  Status save(const TransferJournal& journal) const;
  // Appends a step to the log. Steps are held in memory and reach the
  // file in runs (see write_out and flush); a step that must be on the disk
  // before its change is followed by flush. "Cannot write {}: {}".
  Status append(const JournalStep& step) const;
  Status append(std::span<const JournalStep> steps) const;
  // Writes the steps held to the file (the system's cache).
  Status write_out() const;
  // Writes the steps held and puts the log on the disk. "Cannot write
  // {}: {}", "Cannot flush {}: {}".
  Status flush() const;
  // Removes the record and its log.
  void remove() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  struct Log;
  std::filesystem::path file_;
  std::shared_ptr<Log> log_;
};

// The record with its log replayed.
Result<TransferJournal> load_journal(const std::filesystem::path& file);

}  // namespace zorvane::relocation
