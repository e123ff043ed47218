#include "relocation/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/path_text.h"
#include "catalog/model_subfolders.h"
#include "relocation/leftovers.h"
#include "relocation/path_tests.h"

namespace fs = std::filesystem;

namespace zorvane::relocation {

using base::path_text;

namespace {

std::string text(const fs::path& p) { return path_text(p); }

// lstat: something is there (a failed look other than absence counts as
// something, so nothing is renamed onto it).
bool occupied(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// 0, or the errno of a failed unlink; a missing file is no failure.
int remove_file(const fs::path& p) {
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int close() {
    if (fd_ < 0) return 0;
    const int r = ::close(fd_);
    fd_ = -1;
    return r == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// A run of transfers announced to the journal at once: at most this many
// files or (after the first) bytes, so that one flush of the log, and of
// the copies before it, serves many small files.
constexpr std::size_t kBatchFiles = 256;
constexpr std::uint64_t kBatchBytes = 1u << 30;

// Flushes the whole file system that holds `folder`: every copy written
// there so far reaches the disk at once.
int sync_file_system(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  return ::syncfs(fd.get()) == 0 ? 0 : errno;
}

class Transfer {
 public:
  Transfer(const TransferPlan& plan, TransferOptions& options)
      : plan_(plan), options_(options), ops_(*options.ops) {
    journal_.plan = plan;
    journal_.op = plan.merge ? "merge" : "move";
    journal_.items_synced = 0;
    for (const PlanEntry& e : plan.entries) {
      if (e.kind != EntryKind::transfer) continue;
      bytes_total_ += e.size;
      ++files_total_;
      items_.push_back(&e);
    }
  }

  Status run() {
    ZTRY_VOID(prepare_target_folder());
    for (std::size_t item = 0; item < items_.size(); ++item) {
      if (item >= batch_end_) ZTRY_VOID(begin_batch(item));
      ZTRY_VOID(run_item(item, *items_[item]));
    }
    return end_batch();
  }

  TransferJournal& journal() { return journal_; }

 private:
  bool cancelled() const {
    return options_.cancel && options_.cancel->load(std::memory_order_relaxed);
  }

  // A step taken (or about to be) joins the journal's log; flush() puts
  // what the log holds on the disk before a change that must not happen
  // unrecorded.
  Status log(const JournalStep& step) { return options_.store.append(step); }
  Status flush() { return options_.store.flush(); }

  static JournalStep transferred_step(const TransferredFile& f) {
    JournalStep s;
    s.kind = JournalStep::Kind::transferred;
    s.path = f.source;
    s.other = f.target;
    s.item = f.item;
    s.copied = f.copied;
    s.set_aside = f.set_aside;
    s.source_stamp = f.source_stamp;
    s.target_stamp = f.target_stamp;
    return s;
  }
  Status log_undone(const fs::path& source, bool copied) {
    JournalStep s;
    s.kind = JournalStep::Kind::transferred_undone;
    s.path = source;
    s.copied = copied;
    return log(s);
  }

  // The journal lives in the target folder, so the folder comes first.
  Status prepare_target_folder() {
    if (options_.store.file().empty()) return {};
    ZTRY_VOID(create_missing_folders(plan_.target));
    return options_.store.save(journal_);
  }

  // Ends the batch before (its copies and the log on the disk) and
  // announces the transfers of the next one: each file that replaces
  // nothing at the target is recorded as transferred before any of them
  // is, with one flush. A recorded transfer that never happened is passed
  // over by the roll-back (nothing of ours is at its target).
  Status begin_batch(std::size_t first) {
    ZTRY_VOID(end_batch());
    std::size_t end = first;
    std::uint64_t bytes = 0;
    while (end < items_.size() && end - first < kBatchFiles &&
           (end == first || bytes + items_[end]->size <= kBatchBytes) &&
           !items_[end]->replaces_target) {
      bytes += items_[end]->size;
      ++end;
    }
    batch_end_ = std::max(end, first + 1);
    if (options_.store.file().empty()) return {};
    std::vector<JournalStep> announced;
    for (std::size_t item = first; item < end; ++item) {
      const PlanEntry& e = *items_[item];
      std::vector<fs::path> files{e.rel_path};
      if (name_ends_with(e.rel_path, ".part")) {
        for (std::string_view side : kPartSideSuffixes) {
          if (ZTRY(regular_file_size(plan_.source / with_suffix(e.rel_path, side)))) {
            files.push_back(with_suffix(e.rel_path, side));
          }
        }
      }
      for (const fs::path& rel : files) {
        const TransferredFile f{
            plan_.source / rel, plan_.target / rel, item, options_.copy_only, false, {}, {}};
        announced.push_back(transferred_step(f));
        announced_.insert(f.source.native());
      }
    }
    ZTRY_VOID(options_.store.append(announced));
    return flush();
  }

  // The copies of the batch on the disk, then the log with the mark that
  // says so.
  Status end_batch() {
    if (copied_in_batch_) {
      if (int err = sync_file_system(plan_.target); err != 0) {
        return fail(fmt::format("Cannot flush {}: {}", text(plan_.target), errno_text(err)));
      }
      copied_in_batch_ = false;
      journal_.items_synced = journal_.items_completed;
      JournalStep synced;
      synced.kind = JournalStep::Kind::synced;
      synced.item = journal_.items_completed;
      ZTRY_VOID(log(synced));
    }
    return flush();
  }

  // Records the transfer in memory, and in the log unless the batch
  // announced it; then the log reaches the disk before the change.
  Status record_transfer(const TransferredFile& f) {
    journal_.transferred.push_back(f);
    if (announced_.erase(f.source.native()) > 0) {
      if (f.copied == options_.copy_only && !f.set_aside) return {};
      ZTRY_VOID(log_undone(f.source, options_.copy_only));
    }
    ZTRY_VOID(log(transferred_step(f)));
    return flush();
  }

  // A recorded transfer that did not happen.
  void drop_transfer() {
    const TransferredFile f = journal_.transferred.back();
    journal_.transferred.pop_back();
    (void)log_undone(f.source, f.copied);
  }

  Status run_item(std::size_t index, const PlanEntry& e) {
    if (cancelled()) return fail("cancelled");
    journal_.current_item = index;
    const fs::path source = plan_.source / e.rel_path;
    const fs::path target = plan_.target / e.rel_path;
    const bool partial = name_ends_with(e.rel_path, ".part");
    if (!e.replaces_target) {
      std::vector<fs::path> checks{target};
      if (partial) checks.push_back(with_suffix(target, kPartSideSuffixes[0]));
      for (const fs::path& p : checks) {
        if (ZTRY(regular_file_size(p))) {
          return fail(
              fmt::format("The plan is stale: {} appeared at the target after planning", text(p)));
        }
      }
    }
    current_file_ = rel_path_text(e.rel_path);
    report_finished();
    item_size_ = e.size;
    item_accounted_ = 0;
    ZTRY_VOID(transfer_file(index, source, target, false, !e.replaces_target));
    if (partial) {
      for (std::string_view side : kPartSideSuffixes) {
        ZTRY_VOID(
            transfer_file(index, with_suffix(source, side), with_suffix(target, side), true, false));
      }
    }
    journal_.items_completed = index + 1;
    JournalStep done;
    done.kind = JournalStep::Kind::done;
    done.item = index + 1;
    ZTRY_VOID(log(done));
    // A copy goes on record as done at once: lost to a kill, the mark would
    // cost the copy at the roll-back. (Renames need no such mark.)
    if (copied_item_) ZTRY_VOID(options_.store.write_out());
    copied_item_ = false;
    bytes_finished_ += e.size;
    ++files_done_;
    report_finished();
    return {};
  }

  void report(std::uint64_t current_bytes) {
    if (!options_.progress) return;
    const std::uint64_t within = std::min(current_bytes + item_accounted_, item_size_);
    ModelsMoveProgress p;
    p.op = journal_.op;
    p.phase = MovePhase::copying;
    p.current_file = current_file_;
    p.bytes_done = std::min(bytes_finished_ + within, bytes_total_);
    p.bytes_total = bytes_total_;
    p.files_done = files_done_;
    p.files_total = files_total_;
    options_.progress(p);
  }

  void report_finished() {
    if (!options_.progress) return;
    ModelsMoveProgress p;
    p.op = journal_.op;
    p.phase = MovePhase::copying;
    p.current_file = current_file_;
    p.bytes_done = std::min(bytes_finished_, bytes_total_);
    p.bytes_total = bytes_total_;
    p.files_done = files_done_;
    p.files_total = files_total_;
    options_.progress(p);
  }

  Status create_missing_folders(const fs::path& folder) {
    // Files of one folder come one after the other.
    if (folder == present_folder_) return {};
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty() && !occupied(at); at = at.parent_path()) {
      missing.push_back(at);
      if (!at.has_relative_path()) break;
    }
    if (missing.empty()) {
      present_folder_ = folder;
      return {};
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("Cannot create {}: {}", text(folder), ec.message()));
    // Unflushed is enough: a created folder missing from the journal only
    // stays behind, empty. Written at once all the same, so that a killed
    // program leaves none.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      journal_.created_folders.push_back(*it);
      JournalStep step;
      step.kind = JournalStep::Kind::folder;
      step.path = *it;
      ZTRY_VOID(log(step));
    }
    ZTRY_VOID(options_.store.write_out());
    present_folder_ = folder;
    return {};
  }

  // Renames the target out of the way when it is a regular file.
  Result<bool> set_aside_target(const fs::path& target, std::size_t item) {
    if (!ZTRY(regular_file_size(target))) return false;
    const fs::path backup = with_suffix(target, kBackupSuffix);
    if (occupied(backup)) {
      return fail(fmt::format(
          "{} is left over from an interrupted move; remove or restore it first", text(backup)));
    }
    journal_.set_aside.push_back({target, backup, item});
    JournalStep step;
    step.kind = JournalStep::Kind::set_aside;
    step.path = target;
    step.other = backup;
    step.item = item;
    ZTRY_VOID(log(step));
    ZTRY_VOID(flush());
    if (int err = ops_.rename_no_replace(target, backup); err != 0) {
      journal_.set_aside.pop_back();
      step.kind = JournalStep::Kind::set_aside_undone;
      (void)log(step);
      return fail(fmt::format("Cannot set aside {}: {}", text(target), errno_text(err)));
    }
    return true;
  }

  // `target_free`: the target was just found to hold no regular file, so a
  // rename that follows at once has nothing to set aside.
  Status transfer_file(std::size_t item, const fs::path& source, const fs::path& target,
                       bool optional, bool target_free) {
    const auto size = ZTRY(regular_file_size(source));
    if (!size) {
      if (!optional) return fail(fmt::format("{} is missing", text(source)));
      // A stale resume record must not pair with the new partial file.
      (void)ZTRY(set_aside_target(target, item));
      return {};
    }
    ZTRY_VOID(create_missing_folders(target.parent_path()));

    std::optional<bool> set_aside;
    if (!options_.copy_only) {
      set_aside = target_free ? false : ZTRY(set_aside_target(target, item));
      ZTRY_VOID(record_transfer({source, target, item, false, *set_aside, {}, {}}));
      const int err = ops_.rename_no_replace(source, target);
      if (err == 0) {
        item_accounted_ += *size;
        report(0);
        return {};
      }
      drop_transfer();
      if (err != EXDEV) {
        return fail(
            fmt::format("Cannot move {} to {}: {}", text(source), text(target), errno_text(err)));
      }
    }
    return copy_file(item, source, target, *size, set_aside);
  }

  Status copy_file(std::size_t item, const fs::path& source, const fs::path& target,
                   std::uint64_t size, std::optional<bool> set_aside) {
    const fs::path temporary = with_suffix(target, kMovingSuffix);
    journal_.temporaries.push_back(temporary);
    JournalStep step;
    step.kind = JournalStep::Kind::temporary;
    step.path = temporary;
    // Unflushed is enough: a temporary file missing from the journal is
    // found by its name at the next start.
    ZTRY_VOID(log(step));
    copied_in_batch_ = true;
    copied_item_ = true;
    auto copied = write_temporary(source, temporary, size);
    if (!copied) {
      (void)remove_file(temporary);
      return fail(copied.error());
    }
    if (!set_aside) set_aside = ZTRY(set_aside_target(target, item));
    ZTRY_VOID(record_transfer({source, target, item, true, *set_aside, *copied, {}}));
    if (int err = ops_.rename_no_replace(temporary, target); err != 0) {
      drop_transfer();
      return fail(
          fmt::format("Cannot move {} to {}: {}", text(temporary), text(target), errno_text(err)));
    }
    TransferredFile& placed = journal_.transferred.back();
    placed.target_stamp = stamp_of(target);
    step.kind = JournalStep::Kind::stamps;
    step.path = source;
    step.source_stamp = placed.source_stamp;
    step.target_stamp = placed.target_stamp;
    ZTRY_VOID(log(step));
    item_accounted_ += size;
    report(0);
    return {};
  }

  // Copies into the temporary file, checking each chunk against what the
  // source held, and flushes it. Answers the source's stamp as it was read.
  Result<FileStamp> write_temporary(const fs::path& source, const fs::path& temporary,
                                    std::uint64_t size) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
      return fail(fmt::format("Cannot open {}: {}", text(source), errno_text(errno)));
    }
    Fd out(::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.get() < 0) {
      return fail(fmt::format("Cannot create {}: {}", text(temporary), errno_text(errno)));
    }
    const auto before = stamp_of(in.get());
    (void)::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    if (buffer_.empty()) {
      buffer_.resize(kCopyChunk);
      check_.resize(kCopyChunk);
    }
    bool use_copy_range = true;
    std::uint64_t sum = 0;
    for (;;) {
      if (cancelled()) return fail("cancelled");
      const platform::CopyStep step =
          ops_.copy_step(in.get(), out.get(), sum, kCopyChunk, {buffer_, check_}, use_copy_range);
      using Failure = platform::CopyStep::Failure;
      switch (step.failure) {
        case Failure::none:
          break;
        case Failure::read:
          return fail(fmt::format("Cannot read {}: {}", text(source), errno_text(step.error)));
        case Failure::write:
          return fail(fmt::format("Cannot write {}: {}", text(temporary), errno_text(step.error)));
        case Failure::read_back:
          return fail(fmt::format("Cannot read {}: {}", text(temporary), errno_text(step.error)));
        case Failure::differs:
          return fail(fmt::format(
              "Copy of {} does not match its source (the file changed or the disk is faulty)",
              text(source)));
      }
      if (step.bytes == 0) break;
      // Writing back a large file starts at once, so that the flush at the
      // end of the batch waits only for its last chunks; small files go out
      // together with that flush.
      if (size >= kCopyChunk) {
        (void)::sync_file_range(out.get(), static_cast<off_t>(sum), static_cast<off_t>(step.bytes),
                                SYNC_FILE_RANGE_WRITE);
      }
      sum += step.bytes;
      report(sum);
    }
    // The copy reaches the disk with its batch (end_batch), before the
    // batch is marked as flushed and long before any source is deleted.
    struct stat st;
    if (::fstat(out.get(), &st) != 0) {
      return fail(fmt::format("Cannot inspect {}: {}", text(temporary), errno_text(errno)));
    }
    const auto written = static_cast<std::uint64_t>(st.st_size);
    if (written != size || sum != size) {
      return fail(
          fmt::format("Copy of {} is {} bytes, expected {} (the file changed or the disk is full)",
                      text(source), written, size));
    }
    const auto after = stamp_of(in.get());
    if (!before || !after || *before != *after) {
      return fail(fmt::format("{} changed while it was being copied", text(source)));
    }
    if (int err = out.close(); err != 0) {
      return fail(fmt::format("Cannot write {}: {}", text(temporary), errno_text(err)));
    }
    return *after;
  }

  const TransferPlan& plan_;
  TransferOptions& options_;
  platform::FileOps& ops_;
  TransferJournal journal_;
  std::vector<const PlanEntry*> items_;  // the plan's transfer entries
  std::size_t batch_end_ = 0;            // the first item after the current batch
  std::unordered_set<std::string> announced_;  // sources the batch recorded as transferred
  bool copied_in_batch_ = false;
  bool copied_item_ = false;  // the current item copied a file
  fs::path present_folder_;  // the last target folder known to exist
  std::vector<std::byte> buffer_, check_;
  std::uint64_t bytes_total_ = 0, files_total_ = 0, files_done_ = 0, bytes_finished_ = 0;
  std::uint64_t item_size_ = 0, item_accounted_ = 0;
  std::optional<std::string> current_file_;
};

bool regular(const fs::path& p) {
  auto size = regular_file_size(p);
  return size && size->has_value();
}

// Two regular files of one size with the same bytes (a full compare).
bool same_bytes(const fs::path& a, const fs::path& b) {
  const auto size_a = regular_file_size(a);
  const auto size_b = regular_file_size(b);
  if (!size_a || !size_b || !*size_a || !*size_b || **size_a != **size_b) return false;
  auto same = files_identical(a, b, **size_a);
  return same && *same;
}

// Both still look as they did when the copy was checked, or a full compare
// says they are equal.
bool copy_still_whole(const TransferredFile& f) {
  const auto source_now = stamp_of(f.source);
  const auto target_now = stamp_of(f.target);
  if (!source_now || !target_now) return false;
  if (f.source_stamp && f.target_stamp && *source_now == *f.source_stamp &&
      *target_now == *f.target_stamp) {
    return true;
  }
  if (!regular(f.source) || !regular(f.target) || source_now->size != target_now->size) {
    return false;
  }
  auto same = files_identical(f.source, f.target, source_now->size);
  return same && *same;
}

// Removes the empty folders below `folder` deepest first, and `folder`
// itself when it ends up empty. Links are neither entered nor removed.
void prune_empty_folders(const fs::path& folder) {
  if (is_link(folder)) return;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  std::vector<fs::path> children;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (fs::is_directory(it->symlink_status(ec))) children.push_back(it->path());
  }
  for (const fs::path& child : children) prune_empty_folders(child);
  (void)::rmdir(folder.c_str());
}

}  // namespace

std::string format_gb(std::uint64_t bytes) {
  return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1073741824.0);
}

Result<TransferJournal> run_move_or_merge(const TransferPlan& plan, TransferOptions options) {
  Transfer transfer(plan, options);
  Status outcome;
  try {
    outcome = transfer.run();
  } catch (const std::exception& e) {
    // Whatever broke, the files go back before anyone hears of it.
    outcome = fail(fmt::format("The background task stopped unexpectedly: {}", e.what()));
  }
  if (outcome) return std::move(transfer.journal());
  const RollBackOutcome rolled =
      roll_back_transfer(transfer.journal(), *options.ops, options.store);
  return fail(outcome.error() + roll_back_suffix(rolled, plan.target));
}

std::string roll_back_suffix(const RollBackOutcome& outcome, const fs::path& target) {
  std::string suffix;
  if (!outcome.problems.empty()) {
    suffix += fmt::format("; rollback incomplete: {}", fmt::join(outcome.problems, "; "));
  }
  if (outcome.bytes_left_at_target > 0) {
    suffix += fmt::format("; {} of completed copies stay at {}",
                          format_gb(outcome.bytes_left_at_target), text(target));
  }
  return suffix;
}

RollBackOutcome roll_back_transfer(TransferJournal& journal, platform::FileOps& ops,
                                   const JournalStore& store) {
  RollBackOutcome out;
  auto& problems = out.problems;
  for (const fs::path& t : journal.temporaries) {
    if (int err = remove_file(t); err != 0) {
      problems.push_back(fmt::format("Cannot delete {}: {}", text(t), errno_text(err)));
    }
  }
  auto replaced_for_item = [&](std::size_t item) {
    for (const SetAsideFile& s : journal.set_aside) {
      if (s.item == item && occupied(s.backup)) return true;
    }
    return false;
  };
  bool kept_unflushed = false;
  for (auto it = journal.transferred.rbegin(); it != journal.transferred.rend(); ++it) {
    const TransferredFile& f = *it;
    if (f.copied) {
      const bool complete = f.item < journal.items_completed;
      if (!occupied(f.target)) continue;
      // A completed copy not known to be on the disk may have lost its
      // bytes in a crash: it is kept only while it still equals its source.
      const bool unflushed = journal.items_synced && f.item >= *journal.items_synced;
      const bool whole = complete && (!unflushed || same_bytes(f.source, f.target));
      if (!whole || f.set_aside || replaced_for_item(f.item)) {
        // The source was never touched; only a copy whose source is still
        // there may go.
        if (!regular(f.source)) {
          problems.push_back(
              fmt::format("Kept {}: its source {} is gone", text(f.target), text(f.source)));
          continue;
        }
        if (int err = remove_file(f.target); err != 0) {
          problems.push_back(fmt::format("Cannot delete {}: {}", text(f.target), errno_text(err)));
        }
      } else if (auto size = regular_file_size(f.target); size && *size) {
        out.bytes_left_at_target += **size;
        kept_unflushed = kept_unflushed || unflushed;
      }
      continue;
    }
    if (!occupied(f.target)) continue;  // the rename never happened
    if (occupied(f.source)) {
      problems.push_back(fmt::format(
          "{} could not go back to {}: that path is taken, so the file stays at the target",
          text(f.target), text(f.source)));
      continue;
    }
    if (int err = ops.rename_no_replace(f.target, f.source); err != 0) {
      problems.push_back(fmt::format("{} could not go back to {}: {}; the file stays at the target",
                                     text(f.target), text(f.source), errno_text(err)));
    }
  }
  for (auto it = journal.set_aside.rbegin(); it != journal.set_aside.rend(); ++it) {
    if (!occupied(it->backup)) continue;  // never set aside, or restored already
    if (occupied(it->former)) {
      problems.push_back(
          fmt::format("The old {} was left as {} because the original path is occupied",
                      text(it->former), text(it->backup)));
      continue;
    }
    if (int err = ops.rename_no_replace(it->backup, it->former); err != 0) {
      problems.push_back(fmt::format("Could not restore {} from {}: {}", text(it->former),
                                     text(it->backup), errno_text(err)));
    }
  }
  // The copies that stay are put on the disk before the journal goes.
  if (kept_unflushed) (void)sync_file_system(journal.plan.target);
  store.remove();
  for (auto it = journal.created_folders.rbegin(); it != journal.created_folders.rend(); ++it) {
    (void)::rmdir(it->c_str());
  }
  journal.transferred.clear();
  journal.set_aside.clear();
  journal.temporaries.clear();
  journal.created_folders.clear();
  journal.items_completed = 0;
  if (journal.items_synced) journal.items_synced = 0;
  return out;
}

Status undo_transfer(TransferJournal& journal, platform::FileOps& ops, const JournalStore& store) {
  RollBackOutcome rolled = roll_back_transfer(journal, ops, store);
  if (rolled.problems.empty()) return {};
  return fail(fmt::format("{}", fmt::join(rolled.problems, "; ")));
}

Status sync_transfer_targets(const TransferJournal& journal, platform::FileOps& ops) {
  std::set<fs::path> folders;
  for (const TransferredFile& f : journal.transferred) folders.insert(f.target.parent_path());
  for (const fs::path& created : journal.created_folders) folders.insert(created.parent_path());
  for (const fs::path& folder : folders) {
    if (folder.empty()) continue;
    if (int err = ops.sync_folder(folder); err != 0) {
      return fail(fmt::format("Cannot flush {}: {}", text(folder), errno_text(err)));
    }
  }
  return {};
}

std::optional<std::string> finish_transfer(TransferJournal& journal, platform::FileOps& ops) {
  std::vector<std::string> notes;
  const TransferPlan& plan = journal.plan;
  auto delete_source = [&](const fs::path& p) {
    if (int err = remove_file(p); err != 0) {
      notes.push_back(fmt::format("Cannot delete {}: {}", text(p), errno_text(err)));
    }
  };
  auto delete_part_side_files = [&](const fs::path& part) {
    for (std::string_view side : kPartSideSuffixes) delete_source(with_suffix(part, side));
  };
  if (auto synced = sync_transfer_targets(journal, ops); !synced) {
    // Without the target on the disk no source may go.
    notes.push_back(fmt::format("Kept every source file: {}", synced.error()));
  } else {
    for (const TransferredFile& f : journal.transferred) {
      if (!f.copied || !occupied(f.source)) continue;
      if (copy_still_whole(f)) {
        delete_source(f.source);
      } else {
        notes.push_back(fmt::format("Kept {}: its copy at {} is missing or differs", text(f.source),
                                    text(f.target)));
      }
    }
    for (const PlanEntry& e : plan.entries) {
      if (e.kind != EntryKind::redundant) continue;
      const fs::path source = plan.source / e.rel_path;
      if (!occupied(source)) continue;
      bool replaced;
      if (name_ends_with(e.rel_path, ".part")) {
        replaced = regular(plan.target / e.rel_path) ||
                   regular(plan.target / strip_part_suffix(e.rel_path));
      } else {
        replaced = same_bytes(source, plan.target / e.rel_path);
      }
      if (!replaced) {
        notes.push_back(
            fmt::format("Kept {}: nothing at the target replaces it", rel_path_text(e.rel_path)));
        continue;
      }
      delete_source(source);
      if (name_ends_with(e.rel_path, ".part")) delete_part_side_files(source);
    }
    for (const PlanEntry& e : plan.entries) {
      if (e.kind != EntryKind::superseded_target_partial) continue;
      if (!regular(strip_part_suffix(e.path))) {
        notes.push_back(
            fmt::format("Kept {}: the finished file is not at the target", text(e.path)));
        continue;
      }
      delete_source(e.path);
      delete_part_side_files(e.path);
    }
  }
  for (const SetAsideFile& s : journal.set_aside) delete_source(s.backup);
  for (std::string_view sub : catalog::kModelSubfolders) prune_empty_folders(plan.source / sub);
  if (notes.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(notes, "; "));
}

}  // namespace zorvane::relocation
