// The record of every change a transfer made, kept in memory and saved
// beside the target as it grows, so that a move that dies half-way can be
// rolled back or finished at the next start.
//
// Entries are written before the change they describe and taken back when
// the change fails; the roll-back looks at the disk to see whether a
// recorded change happened, which makes it safe to run on a journal saved
// just before a crash, and to run twice.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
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
};

// A path as journal text and back, byte for byte ("%" and, in names that
// are not UTF-8, every byte above 0x7f escaped as %XX).
std::string stored_path_text(const std::filesystem::path& path);
std::optional<std::filesystem::path> path_from_stored_text(std::string_view text);

// The journal's file inside the target folder.
std::filesystem::path journal_file_for(const std::filesystem::path& target);

std::string journal_to_text(const TransferJournal& journal);
Result<TransferJournal> journal_from_text(std::string_view text);

// Saves atomically to one file; without a file it keeps nothing (a
// transfer in memory only).
class JournalStore {
 public:
  JournalStore() = default;
  explicit JournalStore(std::filesystem::path file) : file_(std::move(file)) {}

  // "Cannot write {}: {}".
  Status save(const TransferJournal& journal) const;
  void remove() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

Result<TransferJournal> load_journal(const std::filesystem::path& file);

}  // namespace zorvane::relocation
