/*
 * Keeps a transfer's journal on the disk in two parts and rebuilds it from them.
 * JournalStore::save writes the whole journal as one JSON record, while append numbers each step
 * and holds it as a JSON line until write_out or flush passes it to the log. load_journal reads
 * the record, then replay_log hands the log's lines to apply_step. Step numbers tie the two parts
 * together: the record stores the last number it holds, and replay skips the lines up to it.
 * Copies of a store share one Log, hence one descriptor, one buffer and one counter.
 */
#include "relocation/transfer_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "base/path_text.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "base/write_fd.h"
#include "config/atomic_save.h"
#include "json/json.h"
#include "json/writer.h"
#include "platform/percent_decode.h"

namespace fs = std::filesystem;

namespace zorvane::relocation {

using base::is_valid_utf8;
using base::path_text;
using base::read_file_bytes;
using config::write_file_atomically;

namespace {

// Lines held before they are written to the log without a flush.
constexpr std::size_t kPendingBound = 64u << 10;

using json::Array;
using json::Object;
using json::Value;

// Paths are bytes; JSON strings are UTF-8. "%" is always escaped, and the
// bytes above 0x7f too when the name is not valid UTF-8, so every path
// comes back exactly.
Value path_value(const fs::path& p) { return Value(stored_path_text(p)); }

Result<fs::path> path_from(const Value* v) {
  if (!v || !v->is_string()) return fail("journal: a path is missing");
  auto path = path_from_stored_text(v->as_string());
  if (!path) return fail("journal: a path is damaged");
  return *path;
}

// A name "a%b" becomes "a%25b", so a literal percent sign is not taken for an escape when the text
// is decoded. In a name that is not valid UTF-8 every high byte is escaped, even those that form
// valid characters: the bytes 78 FF become "x%FF".
std::string escape_path(const fs::path& p) {
  const std::string& raw = p.native();
  const bool escape_high = !is_valid_utf8(raw);
  std::string out;
  // The loop variable must be unsigned: as a signed char, a byte such as 0xFF would be negative,
  // miss the test against 0x80 and be formatted with a minus sign.
  for (unsigned char c : raw) {
    if (c == '%' || (escape_high && c >= 0x80)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Result<std::uint64_t> number_from(const Value* v) {
  if (!v) return fail("journal: a number is missing");
  auto n = v->as_u64();
  if (!n) return fail("journal: a number is damaged");
  return *n;
}

Result<bool> bool_from(const Value* v) {
  if (!v || !v->is_bool()) return fail("journal: a flag is missing");
  return v->as_bool();
}

// The pointer leads into the parsed value, so that value must outlive every use of the list.
Result<const Array*> array_from(const Value* v) {
  if (!v || !v->is_array()) return fail("journal: a list is missing");
  return &v->as_array();
}

Value stamp_value(const std::optional<FileStamp>& s) {
  if (!s) return Value(nullptr);
  return Value(Array{Value(static_cast<std::uint64_t>(s->device)),
                     Value(static_cast<std::uint64_t>(s->inode)), Value(s->size),
                     Value(s->mtime_ns), Value(s->ctime_ns)});
}

// A stamp that is absent, null or malformed reads as none instead of failing the load; without it
// a copy merely cannot be vouched for by its stamps. The five places are device, inode, size,
// mtime and ctime, the order that stamp_value and append_step_line write.
std::optional<FileStamp> stamp_from(const Value* v) {
  if (!v || !v->is_array() || v->as_array().size() != 5) return std::nullopt;
  const Array& a = v->as_array();
  auto dev = a[0].as_u64(), ino = a[1].as_u64(), size = a[2].as_u64();
  auto mt = a[3].as_i64(), ct = a[4].as_i64();
  if (!dev || !ino || !size || !mt || !ct) return std::nullopt;
  return FileStamp{static_cast<dev_t>(*dev), static_cast<ino_t>(*ino), *size, *mt, *ct};
}

// Indexed by the enumerator's value when writing and searched by named() when reading, so the
// order must follow EntryKind.
constexpr std::string_view kKindNames[] = {"transfer", "redundant", "supersededTargetPartial",
                                           "conflict"};

Value entry_value(const PlanEntry& e) {
  Object o;
  o["kind"] = Value(kKindNames[static_cast<int>(e.kind)]);
  o["relPath"] = path_value(e.rel_path);
  o["path"] = path_value(e.path);
  o["size"] = Value(e.size);
  o["replacesTarget"] = Value(e.replaces_target);
  return Value(std::move(o));
}

// The enumerator whose name the string `v` holds.
template <class E, std::size_t N>
std::optional<E> named(const Value* v, const std::string_view (&names)[N]) {
  if (!v || !v->is_string()) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    if (v->as_string() == names[i]) return static_cast<E>(i);
  }
  return std::nullopt;
}

Result<PlanEntry> entry_from(const Value& v) {
  PlanEntry e;
  const auto kind = named<EntryKind>(v.find("kind"), kKindNames);
  if (!kind) return fail("journal: an entry is damaged");
  e.kind = *kind;
  e.rel_path = ZTRY(path_from(v.find("relPath")));
  e.path = ZTRY(path_from(v.find("path")));
  e.size = ZTRY(number_from(v.find("size")));
  e.replaces_target = ZTRY(bool_from(v.find("replacesTarget")));
  return e;
}

Value paths_value(const std::vector<fs::path>& paths) {
  Array a;
  for (const fs::path& p : paths) a.push_back(path_value(p));
  return Value(std::move(a));
}

Result<std::vector<fs::path>> paths_from(const Value* v) {
  std::vector<fs::path> out;
  for (const Value& p : *ZTRY(array_from(v))) out.push_back(ZTRY(path_from(&p)));
  return out;
}

}  // namespace

std::string stored_path_text(const fs::path& path) { return escape_path(path); }

std::optional<fs::path> path_from_stored_text(std::string_view text) {
  auto raw = platform::percent_decode(text);
  if (!raw) return std::nullopt;
  return fs::path(*raw);
}

fs::path journal_file_for(const fs::path& target) { return target / ".zorvane-move-journal.json"; }

// += extends the file name itself, where / would add a path component: "x.json" gives "x.json.log"
// in the same folder.
fs::path journal_log_file_for(const fs::path& record) {
  fs::path log = record;
  log += ".log";
  return log;
}

std::string journal_to_text(const TransferJournal& j) {
  Object plan;
  plan["source"] = path_value(j.plan.source);
  plan["target"] = path_value(j.plan.target);
  plan["merge"] = Value(j.plan.merge);
  Array entries;
  for (const PlanEntry& e : j.plan.entries) entries.push_back(entry_value(e));
  plan["entries"] = Value(std::move(entries));

  Array transferred;
  for (const TransferredFile& t : j.transferred) {
    Object o;
    o["source"] = path_value(t.source);
    o["target"] = path_value(t.target);
    o["item"] = Value(static_cast<std::uint64_t>(t.item));
    o["copied"] = Value(t.copied);
    o["setAside"] = Value(t.set_aside);
    o["sourceStamp"] = stamp_value(t.source_stamp);
    o["targetStamp"] = stamp_value(t.target_stamp);
    transferred.push_back(Value(std::move(o)));
  }
  Array set_aside;
  for (const SetAsideFile& s : j.set_aside) {
    Object o;
    o["former"] = path_value(s.former);
    o["backup"] = path_value(s.backup);
    o["item"] = Value(static_cast<std::uint64_t>(s.item));
    set_aside.push_back(Value(std::move(o)));
  }
  Object root;
  root["plan"] = Value(std::move(plan));
  root["op"] = Value(j.op);
  root["stage"] = Value(j.stage == JournalStage::finishing ? "finishing" : "transferring");
  root["transferred"] = Value(std::move(transferred));
  root["setAside"] = Value(std::move(set_aside));
  root["temporaries"] = paths_value(j.temporaries);
  root["createdFolders"] = paths_value(j.created_folders);
  root["currentItem"] = Value(static_cast<std::uint64_t>(j.current_item));
  root["itemsCompleted"] = Value(static_cast<std::uint64_t>(j.items_completed));
  // Left out when unset, since an absent count and a count of 0 mean different things: without it
  // every completed item is trusted, with 0 none is.
  if (j.items_synced) root["itemsSynced"] = Value(static_cast<std::uint64_t>(*j.items_synced));
  root["stepsFolded"] = Value(j.steps_folded);
  return json::write_compact(Value(std::move(root)));
}

Result<TransferJournal> journal_from_text(std::string_view text) {
  const Value root = ZTRY(json::parse(text));
  if (!root.is_object()) return fail("journal: not an object");
  TransferJournal j;
  const Value* plan = root.find("plan");
  if (!plan || !plan->is_object()) return fail("journal: the plan is missing");
  j.plan.source = ZTRY(path_from(plan->find("source")));
  j.plan.target = ZTRY(path_from(plan->find("target")));
  j.plan.merge = ZTRY(bool_from(plan->find("merge")));
  for (const Value& e : *ZTRY(array_from(plan->find("entries")))) {
    j.plan.entries.push_back(ZTRY(entry_from(e)));
  }
  const Value* op = root.find("op");
  if (!op || !op->is_string()) return fail("journal: the operation is missing");
  j.op = op->as_string();
  const Value* stage = root.find("stage");
  // A stage that is missing or unknown reads as transferring, so that only an explicit "finishing"
  // marks the move as committed.
  j.stage = stage && stage->is_string() && stage->as_string() == "finishing"
                ? JournalStage::finishing
                : JournalStage::transferring;
  for (const Value& t : *ZTRY(array_from(root.find("transferred")))) {
    TransferredFile f;
    f.source = ZTRY(path_from(t.find("source")));
    f.target = ZTRY(path_from(t.find("target")));
    f.item = ZTRY(number_from(t.find("item")));
    f.copied = ZTRY(bool_from(t.find("copied")));
    f.set_aside = ZTRY(bool_from(t.find("setAside")));
    f.source_stamp = stamp_from(t.find("sourceStamp"));
    f.target_stamp = stamp_from(t.find("targetStamp"));
    j.transferred.push_back(std::move(f));
  }
  for (const Value& s : *ZTRY(array_from(root.find("setAside")))) {
    SetAsideFile f;
    f.former = ZTRY(path_from(s.find("former")));
    f.backup = ZTRY(path_from(s.find("backup")));
    f.item = ZTRY(number_from(s.find("item")));
    j.set_aside.push_back(std::move(f));
  }
  j.temporaries = ZTRY(paths_from(root.find("temporaries")));
  j.created_folders = ZTRY(paths_from(root.find("createdFolders")));
  j.current_item = ZTRY(number_from(root.find("currentItem")));
  j.items_completed = ZTRY(number_from(root.find("itemsCompleted")));
  // Both of these fields may be absent, but one that is present and damaged still fails the load.
  // Without stepsFolded the count stays 0 and the whole log is replayed, as step numbers begin at
  // 1.
  if (const Value* synced = root.find("itemsSynced")) j.items_synced = ZTRY(number_from(synced));
  if (const Value* folded = root.find("stepsFolded")) j.steps_folded = ZTRY(number_from(folded));
  return j;
}

namespace {

// Same order as JournalStep::Kind, whose value is the index here. Logs already on a disk hold
// these names, so renaming one makes replay stop at the first line that uses the old name.
constexpr std::string_view kStepNames[] = {
    "folder", "temporary", "setAside", "setAsideUndone", "transferred", "transferredUndone",
    "stamps", "done",      "synced",   "finishing"};

// Every field but the stamps is required whatever the kind, which is why append_step_line also
// writes those that a kind does not use.
Result<JournalStep> step_from(const Value& v) {
  const auto kind = named<JournalStep::Kind>(v.find("step"), kStepNames);
  if (!kind) return fail("journal: a step is damaged");
  JournalStep s;
  s.kind = *kind;
  s.path = ZTRY(path_from(v.find("path")));
  s.other = ZTRY(path_from(v.find("other")));
  s.item = ZTRY(number_from(v.find("item")));
  s.copied = ZTRY(bool_from(v.find("copied")));
  s.set_aside = ZTRY(bool_from(v.find("setAside")));
  s.source_stamp = stamp_from(v.find("sourceStamp"));
  s.target_stamp = stamp_from(v.find("targetStamp"));
  return s;
}

// Searches from the end, so that an undo takes back the latest matching change and leaves earlier
// ones alone. Without a match the list stays as it is.
template <class List, class Match>
void erase_last(List& list, Match match) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (match(*it)) {
      // The base of a reverse iterator lies one past its element, so the iterator is advanced
      // first. With three elements and a match on the last, base() would be the end, while
      // next(it).base() is index 2.
      list.erase(std::next(it).base());
      return;
    }
  }
}

}  // namespace

namespace {

void append_step_line(std::string& out, const JournalStep& s, std::uint64_t number) {
  // Written straight out: a move writes a few lines per file.
  json::detail::Out w(out, false, 160);
  auto stamp = [&](std::string_view key, const std::optional<FileStamp>& st) {
    w.key(key);
    if (!st) return w.null();
    w.begin_array();
    for (std::uint64_t v : {static_cast<std::uint64_t>(st->device),
                            static_cast<std::uint64_t>(st->inode), st->size}) {
      w.item();
      w.u64(v);
    }
    for (std::int64_t v : {st->mtime_ns, st->ctime_ns}) {
      w.item();
      w.i64(v);
    }
    w.end_array();
  };
  w.begin_object();
  w.key("n");
  w.u64(number);
  w.key("step");
  w.string(kStepNames[static_cast<int>(s.kind)]);
  w.key("path");
  w.string(stored_path_text(s.path));
  w.key("other");
  w.string(stored_path_text(s.other));
  w.key("item");
  w.u64(s.item);
  w.key("copied");
  w.boolean(s.copied);
  w.key("setAside");
  w.boolean(s.set_aside);
  stamp("sourceStamp", s.source_stamp);
  stamp("targetStamp", s.target_stamp);
  w.end_object();
  w.finish();
  // The line break marks the line as whole: replay_log drops a last line that lacks it. A break
  // inside a file name cannot split a line, because JSON strings hold it escaped.
  out += '\n';
}

}  // namespace

void apply_step(TransferJournal& j, const JournalStep& s) {
  using Kind = JournalStep::Kind;
  switch (s.kind) {
    case Kind::folder:
      j.created_folders.push_back(s.path);
      break;
    // No step takes a temporary or a folder off its list again, so the lists may name things that
    // are no longer there.
    case Kind::temporary:
      j.temporaries.push_back(s.path);
      break;
    case Kind::set_aside:
      j.set_aside.push_back({s.path, s.other, s.item});
      break;
    case Kind::set_aside_undone:
      erase_last(j.set_aside, [&](const SetAsideFile& f) { return f.backup == s.other; });
      break;
    case Kind::transferred:
      j.transferred.push_back(
          {s.path, s.other, s.item, s.copied, s.set_aside, s.source_stamp, s.target_stamp});
      break;
    // The source alone is not enough, as one file may have been recorded both as renamed and as
    // copied; the flag picks the entry of the attempt that failed.
    case Kind::transferred_undone:
      erase_last(j.transferred, [&](const TransferredFile& f) {
        return f.source == s.path && f.copied == s.copied;
      });
      break;
    // Updates the latest entry of that source. A stamp the step lacks leaves the stored one alone,
    // so the source's and the target's stamps may arrive in separate steps.
    case Kind::stamps:
      for (auto it = j.transferred.rbegin(); it != j.transferred.rend(); ++it) {
        if (it->source != s.path) continue;
        if (s.source_stamp) it->source_stamp = s.source_stamp;
        if (s.target_stamp) it->target_stamp = s.target_stamp;
        break;
      }
      break;
    // The item is a count here, and it never goes down: with 7 items completed, a step carrying 5
    // changes nothing.
    case Kind::done:
      j.items_completed = std::max(j.items_completed, s.item);
      break;
    case Kind::synced:
      // The first such step sets the field even when its count is 0, which ends the trust in every
      // completed item that an unset field stands for.
      j.items_synced = std::max(j.items_synced.value_or(0), s.item);
      break;
    case Kind::finishing:
      j.stage = JournalStage::finishing;
      break;
  }
}

void replay_log(TransferJournal& journal, std::string_view log) {
  while (!log.empty()) {
    const std::size_t end = log.find('\n');
    // A line without its end was being written when the program stopped.
    if (end == std::string_view::npos) return;
    const auto value = json::parse(log.substr(0, end));
    log.remove_prefix(end + 1);
    // Replay ends at the first bad line rather than skipping it, since later steps may build on
    // the one that was lost.
    if (!value || !value->is_object()) return;
    const auto number = number_from(value->find("n"));
    auto step = step_from(*value);
    if (!number || !step) return;
    // With 5 steps folded, the lines numbered 4 and 5 are passed over and 6 is the first applied.
    // Applying a folded step again would, for instance, list a transferred file twice.
    if (*number <= journal.steps_folded) continue;
    apply_step(journal, *step);
  }
}

struct JournalStore::Log {
  fs::path file;
  int fd = -1;
  std::uint64_t last_step = 0;  // the number of the last step appended
  std::string pending;          // lines appended but not yet written

  // Resetting the descriptor makes a second call harmless and tells write_out to open the file
  // again.
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~Log() { close(); }
};

JournalStore::JournalStore(fs::path file) : file_(std::move(file)) {
  log_ = std::make_shared<Log>();
  log_->file = journal_log_file_for(file_);
}

Status JournalStore::save(const TransferJournal& journal) const {
  if (file_.empty()) return {};
  TransferJournal folded = journal;
  // The counter includes steps still held in memory, so the journal passed in must already have
  // had every appended step applied. Numbering goes on across saves: after a record with 12
  // folded, the next step is 13.
  folded.steps_folded = log_->last_step;
  if (auto saved = write_file_atomically(file_, journal_to_text(folded)); !saved) {
    return fail(fmt::format("Cannot write {}: {}", path_text(file_), saved.error()));
  }
  // The record holds every step now; should the log outlive this (a
  // crash), its steps are known by number and skipped.
  log_->pending.clear();
  // The descriptor has to go along with the file; kept open, it would send later steps to an
  // unlinked log that no load could find.
  log_->close();
  (void)::unlink(log_->file.c_str());
  return {};
}

Status JournalStore::append(const JournalStep& step) const { return append(std::span(&step, 1)); }

Status JournalStore::append(std::span<const JournalStep> steps) const {
  // A default-built store has no Log at all, so the test for an empty file name must come before
  // log_ is used, here and in the other methods.
  if (file_.empty() || steps.empty()) return {};
  Log& log = *log_;
  // The counter is raised before use, so the first step is 1 and a folded count of 0 covers none.
  for (const JournalStep& step : steps) append_step_line(log.pending, step, ++log.last_step);
  // Kept together up to a bound, so that a run of small files costs a few
  // writes rather than one per step.
  if (log.pending.size() >= kPendingBound) return write_out();
  return {};
}

Status JournalStore::write_out() const {
  if (file_.empty() || log_->pending.empty()) return {};
  Log& log = *log_;
  if (log.fd < 0) {
    // Opened only when there is something to write, so a store that appends nothing creates no
    // log.
    log.fd = ::open(log.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log.fd < 0) {
      return fail(fmt::format("Cannot write {}: {}", path_text(log.file), std::strerror(errno)));
    }
  }
  if (auto written = base::write_all(log.fd, std::span(log.pending.data(), log.pending.size()));
      !written) {
    return fail(fmt::format("Cannot write {}: {}", path_text(log.file), written.error()));
  }
  log.pending.clear();
  return {};
}

Status JournalStore::flush() const {
  ZTRY_VOID(write_out());
  // An open descriptor means lines were written since the last save, perhaps by an earlier append
  // that reached the bound; they are synced even when nothing is held now.
  if (file_.empty() || log_->fd < 0) return {};
  if (::fdatasync(log_->fd) != 0) {
    return fail(fmt::format("Cannot flush {}: {}", path_text(log_->file), std::strerror(errno)));
  }
  return {};
}

void JournalStore::remove() const {
  if (file_.empty()) return;
  if (log_) {
    log_->pending.clear();
    log_->close();
  }
  (void)::unlink(journal_log_file_for(file_).c_str());
  (void)::unlink(file_.c_str());
}

// The record must be readable, while a log that cannot be read counts as empty and leaves the
// state of the last save.
Result<TransferJournal> load_journal(const fs::path& file) {
  auto text = read_file_bytes(file);
  if (!text) return fail(fmt::format("Cannot read {}", path_text(file)));
  TransferJournal journal = ZTRY(journal_from_text(*text));
  if (auto log = read_file_bytes(journal_log_file_for(file))) replay_log(journal, *log);
  return journal;
}

}  // namespace zorvane::relocation
