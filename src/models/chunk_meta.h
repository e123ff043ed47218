// The chunk plan of a chunked model download and its resume record, the
// small compact-JSON file "<file>.part.meta.json" beside the part file that
// says which chunks are already on disk. The record is the only memory of a
// chunked download across runs and restarts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/try.h"
#include "json/json.h"

namespace zorvane::models {

namespace fs = std::filesystem;

// Plans made by the download run use 16 MiB chunks.
inline constexpr std::uint64_t kDownloadChunkSize = 16 * 1024 * 1024;

struct ChunkResumeMeta {
  std::uint64_t total_bytes = 0;
  std::uint64_t chunk_size = 0;
  std::vector<bool> completed_chunks;  // one flag per chunk, index 0 first
  // Per chunk, the bytes at its start already on the disk while it is not
  // complete; absent while no chunk has stopped part-way. A pause keeps what
  // the chunks in flight had fetched, so the resume asks only for the rest.
  std::optional<std::vector<std::uint64_t>> started_chunks = std::nullopt;

  friend bool operator==(const ChunkResumeMeta&, const ChunkResumeMeta&) = default;
};

// max(1, ceil(total / chunk_size)) flags, all false. REQUIRES: chunk_size > 0.
ChunkResumeMeta plan_download_chunks(std::uint64_t total_bytes, std::uint64_t chunk_size);

// Bytes of the completed chunks: chunk i covers [i*chunk, min((i+1)*chunk,
// total)). Saturating: a flag past the end of the file, or a zero chunk
// size, adds nothing, so a record that does not fit its own numbers never
// wraps around. The one bytes-done figure every reader of the record uses.
std::uint64_t completed_chunk_bytes(std::uint64_t total_bytes, std::uint64_t chunk_size,
                                    const std::vector<bool>& completed_chunks);

// completed_chunk_bytes plus the started bytes of the chunks not complete
// (each at most its chunk's length), saturating in the same way.
std::uint64_t chunk_bytes_on_disk(std::uint64_t total_bytes, std::uint64_t chunk_size,
                                  const std::vector<bool>& completed_chunks,
                                  const std::optional<std::vector<std::uint64_t>>& started_chunks);

inline std::uint64_t chunk_plan_bytes_done(const ChunkResumeMeta& plan) {
  return chunk_bytes_on_disk(plan.total_bytes, plan.chunk_size, plan.completed_chunks,
                             plan.started_chunks);
}

// Where the fetch of chunk `index` goes on: its start plus its started bytes.
std::uint64_t chunk_resume_offset(const ChunkResumeMeta& plan, std::uint64_t index);

// Indices whose flag is false, ascending.
std::vector<std::uint64_t> pending_chunk_indices(const ChunkResumeMeta& plan);

// The record beside a part file: the part path's text (lossy UTF-8) followed
// by ".meta.json".
fs::path resume_meta_path(const fs::path& part_path);

// Whether a plan fits its own numbers: a chunk size above 0, exactly
// max(1, ceil(total / chunk_size)) flags, and started bytes, when present,
// one per chunk and each below its chunk's length.
bool chunk_plan_fits(const ChunkResumeMeta& plan);

// Nothing when the file cannot be read, is not a valid record, or holds a
// plan that does not fit its own numbers (resuming from one could leave
// chunks unfetched, or call an empty part file complete).
std::optional<ChunkResumeMeta> load_chunk_resume_meta(const fs::path& meta_path);

// Compact JSON, written to a temporary of its own and renamed over the record, so a
// concurrent reader sees the old or the new record whole.
Status save_chunk_resume_meta(const fs::path& meta_path, const ChunkResumeMeta& plan);

// chunk_plan_bytes_done of the record beside `part_path`; 0 without one.
std::uint64_t resume_bytes_done(const fs::path& part_path);

}  // namespace zorvane::models

namespace zorvane::json {

template <>
struct Record<models::ChunkResumeMeta> {
  using T = models::ChunkResumeMeta;
  static constexpr std::string_view name = "ChunkResumeMeta";
  static constexpr auto fields =
      std::make_tuple(req("total_bytes", &T::total_bytes), req("chunk_size", &T::chunk_size),
                      req("completed_chunks", &T::completed_chunks),
                      opt_omit("started_chunks", &T::started_chunks));
};

}  // namespace zorvane::json
