// The chunked path of a download: eight workers take the pending 16 MiB
// chunks one at a time, fetch each with a range request, write it at its
// offset in the part file, and record every finished chunk in the resume
// record; a ticker turns the byte counters into progress every 300 ms; a
// hasher digests the file's leading run of finished chunks while the rest
// still arrives, so that little is left to hash after the last byte.
//
// The run creates the transfer, starts the ticker, the hasher and the
// workers, waits for the workers, then stops the ticker and the hasher.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/sha256.h"
#include "downloads/run_context.h"
#include "models/chunk_meta.h"

namespace zorvane::downloads {

inline constexpr int kChunkWorkers = 8;
inline constexpr std::uint32_t kChunkAttempts = 5;

struct ChunkedTransfer {
  ChunkedTransfer(const RunContext& run, models::ChunkResumeMeta plan, std::string first_url,
                  std::string validator, int part_fd);

  const RunContext& run;
  std::mutex url_mutex;
  std::string current_url;
  std::mutex error_mutex;
  std::optional<std::string> error;
  std::mutex pending_mutex;
  std::deque<std::uint64_t> pending_chunks;
  std::mutex plan_mutex;
  models::ChunkResumeMeta plan;
  std::condition_variable chunk_completed;  // with plan_mutex
  // Sent as If-Range, so a file changed on the server is never mixed in.
  const std::string validator;
  // Set when an answer named another version of the file than `validator`
  // (a server that ignored If-Range): every worker stops, nothing of that
  // answer is written, and the run starts the file over.
  std::atomic<bool> file_changed{false};
  std::atomic<std::uint64_t> downloaded_bytes{0};
  std::atomic<std::uint64_t> received_bytes{0};
  const int part_fd;
  // One writer at a time: eight threads writing into one file contend on
  // its lock inside the kernel, which spins and costs more CPU than the
  // writes themselves; a short wait here sleeps instead.
  std::mutex write_mutex;
  std::atomic<bool> ticker_done{false};

  // write_all_at on the part file, under write_mutex.
  Status write_at(std::uint64_t offset, std::span<const char> bytes);
  void store_error(std::string message);
  bool has_error();
  // Whether the workers are to stop: a pause or cancel, a stored failure,
  // or a changed file.
  bool should_end();
  bool all_chunks_complete();
  std::uint64_t bytes_done();
};

void download_chunk_worker(ChunkedTransfer& transfer);

void run_download_progress_ticker(ChunkedTransfer& transfer,
                                  std::chrono::steady_clock::time_point start);

// Digests chunks 0, 1, 2 ... in order as each one completes, reading them
// back from the part file (where they are still in the page cache).
class PrefixHasher {
 public:
  explicit PrefixHasher(ChunkedTransfer& transfer);
  ~PrefixHasher();
  // With `complete` (every chunk is done): digests what is left and answers
  // the file's digest; otherwise stops and answers nothing. Nothing also
  // when a read failed or the run was stopped; verification then reads the
  // whole file itself.
  std::optional<std::string> finish(bool complete);

 private:
  void loop();
  bool digest_chunk(std::uint64_t index);

  ChunkedTransfer& transfer_;
  base::Sha256 hash_;
  std::uint64_t next_ = 0;
  bool abort_ = false;  // under the transfer's plan_mutex
  bool failed_ = false;
  std::thread thread_;
};

}  // namespace zorvane::downloads
