/*
 * Treats a download as one record that small edits move from state to state. Nearly all edits go
 * through change(), which takes the lock, finds the entry, runs a lambda on it and, unless told
 * otherwise, emits the result. admit_queued brings a record into being or puts an old one back to
 * queued; the transfer's calls then lead it through downloading and verifying to its end. The
 * user's pause or cancel can land between two of those calls, so several of them test the current
 * state before they write.
 */
#include "downloads/download_progress.h"

#include <algorithm>
#include <type_traits>

namespace zorvane::downloads {

namespace {

// Turns bytes per second into the unit of speed_mbps: 5,242,880 bytes per second shows as 5.0.
constexpr double kMiB = 1024.0 * 1024.0;

// A total of 0 gives 0 instead of a division that would put NaN or infinity into the record. The
// result is not capped: 3 bytes of 2 give 150.
double percent_of(std::uint64_t done, std::uint64_t total) {
  return total == 0 ? 0.0 : static_cast<double>(done) / static_cast<double>(total) * 100.0;
}

// The pointer leads into the entries vector, so it is good only under the lock and until the next
// emplace_back, which may move the entries. Null for a file that was never queued.
DownloadProgress* entry_of(ProgressMap::Map& map, std::string_view file) {
  auto it = map.position.find(file);
  return it == map.position.end() ? nullptr : &map.entries[it->second];
}

// The share of a record's total its bytes are; 0 while the total is unknown.
void percent_from_bytes(DownloadProgress& e) {
  // The cap matters while the total is the catalogue's estimate: 1,100,000 bytes against an
  // estimated 1,048,576 would show as 104.9.
  e.percent = e.total_bytes ? std::min(100.0, percent_of(e.downloaded_bytes, *e.total_bytes)) : 0.0;
}

// The states that a late report from the transfer must not overwrite. Where this test drops an
// edit, change() still emits the record as it stands.
bool stopped_by_user(DownloadState s) {
  return s == DownloadState::paused || s == DownloadState::cancelled;
}

}  // namespace

bool is_active(DownloadState state) {
  return state == DownloadState::queued || state == DownloadState::downloading ||
         state == DownloadState::verifying;
}

ProgressMap::ProgressMap(handles::AppHandle app)
    : app_(std::move(app)), map_(Map{}, "Lock poisoned") {}

void ProgressMap::set_app(handles::AppHandle app) {
  // app_ has no lock of its own. The emits read it while the map's lock is held, so the swap takes
  // the same lock.
  auto guard = map_.lock_ignoring_poison();
  app_ = std::move(app);
}

// `f` answers whether it changed the entry (or nothing, taken as yes).
template <class F>
bool ProgressMap::change(std::string_view file, F&& f, bool emit) {
  auto guard = map_.lock();
  if (!guard) return false;
  DownloadProgress* entry = entry_of(**guard, file);
  if (entry == nullptr) return false;
  bool changed = true;
  // Settled at compile time, so most lambdas need no return value; one that answers bool, as in
  // mark_download_verifying, passes its refusal on to the caller.
  if constexpr (std::is_same_v<decltype(f(*entry)), bool>)
    changed = f(*entry);
  else
    f(*entry);
  // Sent even when `f` left the entry alone, so the front end then gets the unchanged record
  // again.
  if (emit) app_.emit(kProgressEvent, json::to_compact(*entry));
  return changed;
}

void ProgressMap::update_download_progress(std::string_view file, std::uint64_t done,
                                           std::uint64_t total) {
  change(file, [&](DownloadProgress& e) {
    // Unlike the tick below, this does not look at the old state. run_chunked calls it once,
    // before its ticker and workers start.
    e.state = DownloadState::downloading;
    e.downloaded_bytes = done;
    e.total_bytes = total;
    e.percent = percent_of(done, total);
    e.error.reset();
  });
}

void ProgressMap::emit_download_tick(std::string_view file, std::uint64_t done, std::uint64_t total,
                                     double percent, double speed_mbps,
                                     std::optional<std::uint64_t> eta) {
  change(file, [&](DownloadProgress& e) {
    // A tick worked out before a pause can arrive after it; without this test it would put a speed
    // and a remaining time back on a stopped record.
    if (e.state != DownloadState::downloading) return;
    e.downloaded_bytes = done;
    e.total_bytes = total;
    e.percent = percent;
    e.speed_mbps = speed_mbps;
    e.eta_secs = eta;
  });
}

void ProgressMap::mark_download_paused(std::string_view file, std::uint64_t done,
                                       std::uint64_t total) {
  change(file, [&](DownloadProgress& e) {
    e.state = DownloadState::paused;
    e.downloaded_bytes = done;
    // `total` serves only for this share; the record's own total_bytes stays as it was.
    e.percent = percent_of(done, total);
    e.speed_mbps = 0.0;
    e.eta_secs.reset();
  });
}

void ProgressMap::mark_download_cancelled(std::string_view file) {
  change(file, [](DownloadProgress& e) {
    // Bytes and percentage are kept, so a cancelled record still shows how far it got.
    e.state = DownloadState::cancelled;
    e.speed_mbps = 0.0;
    e.eta_secs.reset();
  });
}

void ProgressMap::update_stream_progress(std::string_view file, std::uint64_t done,
                                         std::optional<std::uint64_t> total) {
  change(file, [&](DownloadProgress& e) {
    e.state = DownloadState::downloading;
    e.downloaded_bytes = done;
    e.total_bytes = total;
    // Has to follow the two assignments above, because it reads both figures from the record.
    percent_from_bytes(e);
    e.error.reset();
  });
}

void ProgressMap::update_stream_rate(std::string_view file, std::uint64_t done,
                                     std::optional<std::uint64_t> total, double percent,
                                     double bytes_per_second, std::optional<std::uint64_t> eta) {
  change(file, [&](DownloadProgress& e) {
    // A pause or cancel from the user shows no rate.
    if (stopped_by_user(e.state)) return;
    e.downloaded_bytes = done;
    e.total_bytes = total;
    e.percent = percent;
    e.speed_mbps = bytes_per_second / kMiB;
    e.eta_secs = eta;
  });
}

void ProgressMap::mark_stream_paused(std::string_view file, std::uint64_t done) {
  change(file, [&](DownloadProgress& e) {
    e.state = DownloadState::paused;
    e.downloaded_bytes = done;
    percent_from_bytes(e);
    e.speed_mbps = 0.0;
    e.eta_secs.reset();
  });
}

bool ProgressMap::mark_download_verifying(std::string_view file, std::uint64_t size) {
  return change(file, [&](DownloadProgress& e) {
    // Test and change happen under one lock. A pause command therefore either comes first and
    // wins, or comes later, finds verifying and is ignored by pause_entry.
    if (stopped_by_user(e.state)) return false;
    e.state = DownloadState::verifying;
    e.downloaded_bytes = size;
    e.total_bytes = size;
    e.percent = 100.0;
    e.speed_mbps = 0.0;
    e.eta_secs.reset();
    return true;
  });
}

void ProgressMap::mark_download_completed(std::string_view file, std::uint64_t size) {
  change(file, [&](DownloadProgress& e) {
    // pause_entry leaves a verifying entry alone, but cancel_entry does not, so a cancel during
    // verification keeps its state here.
    if (stopped_by_user(e.state)) return;
    e.state = DownloadState::completed;
    e.downloaded_bytes = size;
    e.total_bytes = size;
    e.percent = 100.0;
    e.speed_mbps = 0.0;
    // Zero rather than empty: the file has no time left, while an empty value means that no
    // estimate applies.
    e.eta_secs = 0;
  });
}

Result<std::vector<catalog::ModelFileSpec>> ProgressMap::admit_queued(
    const std::vector<Candidate>& candidates, const std::function<Status()>& admit) {
  auto guard = ZTRY(map_.lock());
  // Asked before the loop, so a refusal leaves the map untouched and emits nothing. The lock stays
  // held until the new entries are in.
  ZTRY_VOID(admit());
  Map& map = *guard;
  std::vector<catalog::ModelFileSpec> taken;
  for (const Candidate& c : candidates) {
    DownloadProgress* old = entry_of(map, c.spec.filename);
    // Also handles a name given twice in one request: the first pass makes it queued, which is
    // active, so the second is skipped.
    if (old != nullptr && is_active(old->state)) continue;
    DownloadProgress fresh{
        .filename = c.spec.filename,
        .display_name = c.spec.display_name,
        .subfolder = c.spec.subfolder,
        .state = DownloadState::queued,
        .downloaded_bytes = c.done_bytes,
        .total_bytes = c.total_bytes.value_or(c.spec.approx_size_mb * 1024 * 1024),
        .percent = 0.0,
        .speed_mbps = 0.0,
        .eta_secs = std::nullopt,
        .error = std::nullopt};
    // With 5,242,880 bytes already there and an estimate of 20 MiB (20,971,520 bytes), the new
    // entry starts at 25 percent.
    percent_from_bytes(fresh);
    if (old == nullptr) {
      // size() is read before the append, so it is the index of the entry about to be added: the
      // third file gets 2. Swapping the two steps would make every index one too high.
      map.position.emplace(c.spec.filename, map.entries.size());
      old = &map.entries.emplace_back();
    }
    DownloadProgress& slot = *old;
    // Overwrites the old record in place: a file tried again keeps its position in the list and
    // loses its earlier error.
    slot = std::move(fresh);
    app_.emit(kProgressEvent, json::to_compact(slot));
    taken.push_back(c.spec);
  }
  return taken;
}

void ProgressMap::mark_failed(std::string_view file, const std::string& error) {
  change(file, [&](DownloadProgress& e) {
    if (stopped_by_user(e.state)) return;
    e.state = DownloadState::failed;
    e.speed_mbps = 0.0;
    e.eta_secs.reset();
    e.error = error;
  });
}

void ProgressMap::pause_entry(std::string_view file) {
  change(
      file,
      [](DownloadProgress& e) {
        // Besides verifying, the finished states are left alone too, so pausing a completed or
        // failed file changes nothing.
        if (e.state != DownloadState::queued && e.state != DownloadState::downloading) return;
        e.state = DownloadState::paused;
        e.speed_mbps = 0.0;
        e.eta_secs.reset();
      },
      false);
}

void ProgressMap::cancel_entry(std::string_view file) {
  change(
      file,
      [](DownloadProgress& e) {
        e.state = DownloadState::cancelled;
        e.speed_mbps = 0.0;
        e.eta_secs.reset();
      },
      false);
}

std::vector<DownloadProgress> ProgressMap::list() const {
  auto guard = map_.lock();
  if (!guard) return {};
  return (*guard)->entries;
}

std::optional<DownloadProgress> ProgressMap::find(std::string_view file) const {
  auto guard = map_.lock();
  if (!guard) return std::nullopt;
  DownloadProgress* e = entry_of(**guard, file);
  // Copied while the guard is alive, since a pointer to the entry would be used outside the lock.
  return e ? std::optional(*e) : std::nullopt;
}

std::uint64_t ProgressMap::active_count() const {
  auto guard = map_.lock();
  if (!guard) return 0;
  return static_cast<std::uint64_t>(
      std::ranges::count_if((*guard)->entries, [](const auto& e) { return is_active(e.state); }));
}

}  // namespace zorvane::downloads
