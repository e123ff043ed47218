#include "downloads/chunk_transfer.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "downloads/part_file.h"
#include "downloads/remote_probe.h"

namespace zorvane::downloads {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A buffer of 1 MiB or more goes to the disk.
constexpr std::size_t kWriteAt = 1024 * 1024;
// How often a chunk in flight records the bytes it has on the disk, so that
// a run that dies (killed, a crash, a power cut) loses at most this much of
// each chunk rather than every chunk not yet complete.
constexpr auto kCheckpointEvery = 1s;
constexpr std::size_t kFirstBuffer = 2 * 1024 * 1024;

struct Chunk {
  std::uint64_t index = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
  std::uint64_t length = 0;
};

// Waits between attempts, but not past a pause or cancel.
void backoff(const RunContext& run, std::chrono::milliseconds wait) {
  const auto until = Clock::now() + wait;
  while (!run.flags.stopped()) {
    auto left = until - Clock::now();
    if (left <= 0s) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(left, 25ms));
  }
}

// Records that the first `kept` bytes of chunk `c` (from its start) are in
// the part file, once they are on the disk: as for a finished chunk, the
// record never vouches for bytes only the page cache holds. False when the
// data could not be made durable (nothing is recorded then).
bool record_started_bytes(ChunkedTransfer& t, const Chunk& c, std::uint64_t kept) {
  if (!sync_file_data(t.part_fd)) return false;
  std::lock_guard lock(t.plan_mutex);
  auto& started = t.plan.started_chunks;
  if (!started) started.emplace(t.plan.completed_chunks.size(), 0);
  (*started)[c.index] = c.start + kept - c.index * t.plan.chunk_size;
  (void)models::save_chunk_resume_meta(t.run.meta_path, t.plan);
  return true;
}

// True when the chunk's bytes are all in the part file. A pause (not a
// cancel) that stops it part-way writes out what has arrived and answers in
// `kept` how many bytes from the chunk's start are now in the part file.
bool fetch_chunk(ChunkedTransfer& t, const Chunk& c, std::uint64_t& kept) {
  const RunContext& run = t.run;
  for (std::uint32_t attempt = 1;; ++attempt) {
    if (attempt > kChunkAttempts || run.flags.stopped() || t.file_changed) return false;
    std::string url;
    {
      std::lock_guard lock(t.url_mutex);
      url = t.current_url;
    }
    net::Request req{.url = url, .range = net::ByteRange{c.start, c.end}};
    run.add_auth(req);
    if (!t.validator.empty()) req.headers.push_back({"If-Range", t.validator});

    std::optional<net::Response> head;
    std::optional<std::string> attempt_error;
    std::vector<char> buffer;
    buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(c.length, kFirstBuffer)));
    std::uint64_t got = 0, write_at = c.start;
    // A chunk that arrives within kCheckpointEvery (most, on a fast line)
    // costs no flush beyond the one that completes it.
    auto last_checkpoint = Clock::now();
    // The chunk's bytes are all in while the answer announced more (or no
    // length): the worker ends the answer there rather than wait for bytes
    // that are not the chunk's, or for a server that stalls after them.
    bool stopped = false, bytes_in = false;
    std::optional<std::uint64_t> announced;
    req.should_stop = [&] { return run.flags.stopped(); };
    req.on_head = [&](const net::Response& r) {
      head = r;
      if (r.status != 206) return false;
      if (validators_of(r).name_another_than(t.validator)) {
        t.file_changed = true;
        return false;
      }
      // An answer for other bytes than asked would land at the wrong offset.
      auto range = r.header("Content-Range");
      auto from = range ? content_range_start(*range) : std::nullopt;
      if (from != c.start) {
        attempt_error = fmt::format("the server answered with {} for bytes {}-{}",
                                    range.value_or("no range"), c.start, c.end);
        return false;
      }
      announced = r.content_length;
      return true;
    };
    req.on_body = [&](std::span<const char> piece) {
      if (run.flags.stopped() || t.file_changed) {
        stopped = true;
        return false;
      }
      // Never into the next chunk.
      piece = piece.first(
          static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), c.length - got)));
      buffer.insert(buffer.end(), piece.begin(), piece.end());
      got += piece.size();
      t.downloaded_bytes += piece.size();
      t.received_bytes += piece.size();
      if (buffer.size() >= kWriteAt) {
        auto written = t.write_at(write_at, buffer);
        if (!written) {
          attempt_error = written.error();
          return false;
        }
        write_at += buffer.size();
        buffer.clear();
        if (const auto now = Clock::now(); now - last_checkpoint >= kCheckpointEvery) {
          last_checkpoint = now;
          (void)record_started_bytes(t, c, write_at - c.start);
        }
      }
      if (got == c.length && announced != c.length) {
        bytes_in = true;
        return false;
      }
      return true;
    };
    auto sent = run.client->send(req);

    if (t.file_changed) {
      t.downloaded_bytes -= got;
      return false;
    }
    if (stopped || (!sent && sent.error().kind == net::Failure::cancelled)) {
      if (!run.flags.cancelled() && got > 0) {
        if (!attempt_error && !buffer.empty() && t.write_at(write_at, buffer))
          write_at += buffer.size();
        kept = write_at - c.start;
      }
      t.downloaded_bytes -= got - kept;
      return false;
    }
    if (!head) {
      // A refused redirect or encoding is refused again on every attempt.
      const bool refused = !sent && sent.error().kind == net::Failure::refused;
      if (attempt < kChunkAttempts && !refused) {
        backoff(run, attempt * 500ms);
        continue;
      }
      // An answer can also end without a head of its own (a redirect that
      // names no place to go).
      t.store_error(refused ? refused_download_text(sent.error())
                            : fmt::format("Chunk {} network error: {}", c.index,
                                          sent ? std::string("no answer") : sent.error().message));
      return false;
    }
    if (head->status != 206) {
      const long status = head->status;
      if (status == 401 || status == 403) {
        auto probe = probe_remote_file(*run.client, run.hub_url, run.token,
                                       [&] { return run.flags.stopped(); });
        if (probe && probe->validators.name_another_than(t.validator)) {
          t.file_changed = true;
          return false;
        }
        if (probe) {
          std::lock_guard lock(t.url_mutex);
          t.current_url = probe->final_url;
          continue;
        }
      } else if (status >= 200 && status <= 299) {
        t.store_error(fmt::format(
            "The server ignored the byte range for chunk {} (HTTP {}); retry the download.",
            c.index, net::status_text(status)));
        return false;
      }
      if (attempt < kChunkAttempts) {
        backoff(run, attempt * 600ms);
        continue;
      }
      t.store_error(fmt::format("HTTP {} downloading chunk {}", net::status_text(status), c.index));
      return false;
    }
    if (!attempt_error && !bytes_in && !sent) attempt_error = sent.error().message;
    if (!attempt_error && !buffer.empty()) {
      if (auto written = t.write_at(write_at, buffer); !written) attempt_error = written.error();
    }
    if (!attempt_error && got == c.length) return true;
    t.downloaded_bytes -= got;
    if (attempt < kChunkAttempts) {
      backoff(run, attempt * 500ms);
      continue;
    }
    t.store_error(fmt::format("Chunk {} failed after retries: {}", c.index,
                              attempt_error.value_or("short read")));
    return false;
  }
}

}  // namespace

ChunkedTransfer::ChunkedTransfer(const RunContext& r, models::ChunkResumeMeta p,
                                 std::string first_url, std::string v, int fd)
    : run(r),
      current_url(std::move(first_url)),
      plan(std::move(p)),
      validator(std::move(v)),
      part_fd(fd) {
  for (std::uint64_t i : models::pending_chunk_indices(plan)) pending_chunks.push_back(i);
  downloaded_bytes = models::chunk_plan_bytes_done(plan);
}

void ChunkedTransfer::store_error(std::string message) {
  std::lock_guard lock(error_mutex);
  error = std::move(message);
}

Status ChunkedTransfer::write_at(std::uint64_t offset, std::span<const char> bytes) {
  std::lock_guard lock(write_mutex);
  return write_all_at(part_fd, offset, bytes);
}

bool ChunkedTransfer::has_error() {
  std::lock_guard lock(error_mutex);
  return error.has_value();
}

bool ChunkedTransfer::should_end() { return run.flags.stopped() || file_changed || has_error(); }

bool ChunkedTransfer::all_chunks_complete() {
  std::lock_guard lock(plan_mutex);
  return std::ranges::all_of(plan.completed_chunks, [](bool done) { return done; });
}

std::uint64_t ChunkedTransfer::bytes_done() {
  std::lock_guard lock(plan_mutex);
  return models::chunk_plan_bytes_done(plan);
}

void download_chunk_worker(ChunkedTransfer& t) {
  for (;;) {
    if (t.should_end()) return;
    std::uint64_t index = 0;
    {
      std::lock_guard lock(t.pending_mutex);
      if (t.pending_chunks.empty()) return;
      index = t.pending_chunks.front();
      t.pending_chunks.pop_front();
    }
    Chunk c{.index = index};
    {
      std::lock_guard lock(t.plan_mutex);
      c.start = models::chunk_resume_offset(t.plan, index);
      c.end = std::min((index + 1) * t.plan.chunk_size - 1, t.plan.total_bytes - 1);
      c.length = c.end - c.start + 1;
    }
    std::uint64_t kept = 0;
    if (!fetch_chunk(t, c, kept)) {
      if (kept > 0 && !record_started_bytes(t, c, kept)) t.downloaded_bytes -= kept;
      continue;
    }
    // The record may say a chunk is done only once its bytes are on the
    // disk: after a power loss it would otherwise vouch for zeros.
    if (auto synced = sync_file_data(t.part_fd); !synced) {
      t.store_error(fmt::format("Chunk {} failed after retries: {}", index, synced.error()));
      continue;
    }
    {
      std::lock_guard lock(t.plan_mutex);
      t.plan.completed_chunks[index] = true;
      if (auto& started = t.plan.started_chunks) {
        (*started)[index] = 0;
        if (std::ranges::all_of(*started, [](std::uint64_t b) { return b == 0; })) started.reset();
      }
      (void)models::save_chunk_resume_meta(t.run.meta_path, t.plan);
    }
    t.chunk_completed.notify_all();
  }
}

void run_download_progress_ticker(ChunkedTransfer& t, Clock::time_point start) {
  const std::uint64_t total = t.plan.total_bytes;
  std::uint64_t previous_received = 0;
  auto previous_tick = Clock::now();
  double smoothed = 0.0;
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  for (;;) {
    if (t.ticker_done) return;
    const auto wake = Clock::now() + 300ms;
    while (!t.ticker_done && Clock::now() < wake) std::this_thread::sleep_for(10ms);
    if (t.ticker_done) return;
    const std::uint64_t received = t.received_bytes.load();
    const std::uint64_t done = std::min(t.downloaded_bytes.load(), total);
    const auto now = Clock::now();
    const double delta =
        received > previous_received ? static_cast<double>(received - previous_received) : 0.0;
    const double instant = delta / std::max(seconds(now - previous_tick), 0.05);
    smoothed = smoothed == 0.0 ? instant : 0.35 * instant + 0.65 * smoothed;
    previous_received = received;
    previous_tick = now;
    const double speed = smoothed > 1024.0
                             ? smoothed
                             : static_cast<double>(received) / std::max(seconds(now - start), 0.1);
    const double percent =
        total == 0 ? 0.0 : static_cast<double>(done) / static_cast<double>(total) * 100.0;
    std::optional<std::uint64_t> eta;
    if (speed > 1000.0 && done < total) {
      const double left = static_cast<double>(total - done) / speed;
      eta = left >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                           : static_cast<std::uint64_t>(left);
    }
    t.run.progress->emit_download_tick(t.run.spec.filename, done, total, percent,
                                       speed / (1024.0 * 1024.0), eta);
  }
}

PrefixHasher::PrefixHasher(ChunkedTransfer& transfer)
    : transfer_(transfer), thread_([this] { loop(); }) {}

PrefixHasher::~PrefixHasher() { (void)finish(false); }

void PrefixHasher::loop() {
  const std::uint64_t count = transfer_.plan.completed_chunks.size();
  for (;;) {
    {
      std::unique_lock lock(transfer_.plan_mutex);
      transfer_.chunk_completed.wait(
          lock, [&] { return abort_ || next_ >= count || transfer_.plan.completed_chunks[next_]; });
      if (abort_ || next_ >= count) return;
    }
    if (!digest_chunk(next_)) {
      failed_ = true;
      return;
    }
    ++next_;
  }
}

bool PrefixHasher::digest_chunk(std::uint64_t index) {
  const std::uint64_t size = transfer_.plan.chunk_size, total = transfer_.plan.total_bytes;
  std::uint64_t at = index * size;
  const std::uint64_t end = std::min(at + size, total);
  std::vector<char> block(1024 * 1024);
  while (at < end) {
    if (transfer_.run.flags.verification_stopped()) return false;
    {
      std::lock_guard lock(transfer_.plan_mutex);
      if (abort_) return false;
    }
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - at));
    ssize_t n = ::pread(transfer_.part_fd, block.data(), want, static_cast<off_t>(at));
    if (n <= 0) return false;
    hash_.update(std::span(block.data(), static_cast<std::size_t>(n)));
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::optional<std::string> PrefixHasher::finish(bool complete) {
  if (!thread_.joinable()) return std::nullopt;
  if (!complete) {
    {
      std::lock_guard lock(transfer_.plan_mutex);
      abort_ = true;
    }
    transfer_.chunk_completed.notify_all();
  }
  thread_.join();
  if (!complete || failed_ || next_ < transfer_.plan.completed_chunks.size()) return std::nullopt;
  return hash_.hex_digest();
}

}  // namespace zorvane::downloads
