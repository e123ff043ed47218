/*
 * Does the byte arithmetic of a chunked download and loads and saves its resume record. Two
 * file-local helpers, the chunk count and the clipped chunk length, feed the byte totals and the
 * test of a plan against its own numbers. A record read from disk must pass that test before a
 * caller gets it, so a loaded plan's lists can be indexed by chunk. Saving writes the plan as
 * given, without the test.
 */
#include "models/chunk_meta.h"

#include <algorithm>

#include "base/path_text.h"
#include "base/read_file.h"
#include "config/atomic_save.h"

namespace zorvane::models {

namespace {

// max(1, ceil(total / chunk_size)); chunk_size > 0.
std::uint64_t chunk_count(std::uint64_t total_bytes, std::uint64_t chunk_size) {
  // Divides first and then looks at the remainder, because adding chunk_size - 1 to the total
  // could overflow. 10 bytes in chunks of 4 give 2 + 1 = 3.
  const std::uint64_t count = total_bytes / chunk_size + (total_bytes % chunk_size != 0 ? 1 : 0);
  return count == 0 ? 1 : count;
}

// The length of chunk `index`; 0 past the end of the file.
std::uint64_t chunk_length(std::uint64_t total_bytes, std::uint64_t chunk_size,
                           std::uint64_t index) {
  // (total - 1) / chunk_size is the last chunk's index: 9 / 4 = 2 for 10 bytes in chunks of 4, so
  // index 3 gives 0. The zero tests must come first, as they guard the division and the
  // subtraction.
  if (chunk_size == 0 || total_bytes == 0 || index > (total_bytes - 1) / chunk_size) return 0;
  // For that last chunk, 10 - 2 * 4 leaves 2 bytes, fewer than the chunk size.
  const std::uint64_t left = total_bytes - index * chunk_size;  // start < total: no overflow
  return left < chunk_size ? left : chunk_size;
}

}  // namespace

ChunkResumeMeta plan_download_chunks(std::uint64_t total_bytes, std::uint64_t chunk_size) {
  return {total_bytes, chunk_size, std::vector<bool>(chunk_count(total_bytes, chunk_size), false)};
}

std::uint64_t completed_chunk_bytes(std::uint64_t total_bytes, std::uint64_t chunk_size,
                                    const std::vector<bool>& completed_chunks) {
  std::uint64_t done = 0;
  for (std::uint64_t i = 0; i < completed_chunks.size(); ++i)
    if (completed_chunks[i]) done += chunk_length(total_bytes, chunk_size, i);
  return done;
}

std::uint64_t chunk_bytes_on_disk(std::uint64_t total_bytes, std::uint64_t chunk_size,
                                  const std::vector<bool>& completed_chunks,
                                  const std::optional<std::vector<std::uint64_t>>& started_chunks) {
  std::uint64_t done = completed_chunk_bytes(total_bytes, chunk_size, completed_chunks);
  if (!started_chunks) return done;
  for (std::uint64_t i = 0; i < started_chunks->size(); ++i) {
    // A completed chunk is already counted in full, so adding its started bytes would count them
    // twice. The two lists are separate arguments that may differ in length, hence the size test.
    if (i < completed_chunks.size() && completed_chunks[i]) continue;
    done += std::min((*started_chunks)[i], chunk_length(total_bytes, chunk_size, i));
  }
  return done;
}

std::uint64_t chunk_resume_offset(const ChunkResumeMeta& plan, std::uint64_t index) {
  const std::uint64_t start = index * plan.chunk_size;
  // With chunks of 4, index 2 starts at 8; one started byte moves the offset to 9, and without a
  // started list it stays 8.
  if (!plan.started_chunks || index >= plan.started_chunks->size()) return start;
  return start + (*plan.started_chunks)[index];
}

std::vector<std::uint64_t> pending_chunk_indices(const ChunkResumeMeta& plan) {
  std::vector<std::uint64_t> pending;
  for (std::uint64_t i = 0; i < plan.completed_chunks.size(); ++i) {
    if (!plan.completed_chunks[i]) pending.push_back(i);
  }
  return pending;
}

fs::path resume_meta_path(const fs::path& part_path) {
  return fs::path(base::path_text(part_path) + ".meta.json");
}

bool chunk_plan_fits(const ChunkResumeMeta& plan) {
  // Must come before chunk_count, which divides by the chunk size.
  if (plan.chunk_size == 0) return false;
  // Counted, not planned: a damaged record may claim a vast number of chunks.
  if (plan.completed_chunks.size() != chunk_count(plan.total_bytes, plan.chunk_size)) return false;
  if (!plan.started_chunks) return true;
  const auto& started = *plan.started_chunks;
  if (started.size() != plan.completed_chunks.size()) return false;
  for (std::uint64_t i = 0; i < started.size(); ++i) {
    // A chunk of 4 bytes may have 0 to 3 started. The completed flag is not consulted, so a
    // finished chunk's entry must stay below its length too.
    const std::uint64_t length = chunk_length(plan.total_bytes, plan.chunk_size, i);
    // An empty file's one chunk has length 0 and nothing started.
    if (started[i] != 0 && started[i] >= length) return false;
  }
  return true;
}

std::optional<ChunkResumeMeta> load_chunk_resume_meta(const fs::path& meta_path) {
  const auto text = base::read_file_bytes(meta_path);
  if (!text) return std::nullopt;
  auto plan = json::from_text<ChunkResumeMeta>(*text);
  if (!plan || !chunk_plan_fits(*plan)) return std::nullopt;
  return std::move(*plan);
}

Status save_chunk_resume_meta(const fs::path& meta_path, const ChunkResumeMeta& plan) {
  return config::write_file_atomically(meta_path, json::to_compact(plan));
}

std::uint64_t resume_bytes_done(const fs::path& part_path) {
  const auto plan = load_chunk_resume_meta(resume_meta_path(part_path));
  // A record that is absent, malformed or at odds with its own numbers counts as no progress.
  return plan ? chunk_plan_bytes_done(*plan) : 0;
}

}  // namespace zorvane::models
