#include "models/chunk_meta.h"

#include "base/path_text.h"
#include "base/read_file.h"
#include "config/atomic_save.h"

namespace zorvane::models {

namespace {

// max(1, ceil(total / chunk_size)); chunk_size > 0.
std::uint64_t chunk_count(std::uint64_t total_bytes, std::uint64_t chunk_size) {
  const std::uint64_t count = total_bytes / chunk_size + (total_bytes % chunk_size != 0 ? 1 : 0);
  return count == 0 ? 1 : count;
}

}  // namespace

ChunkResumeMeta plan_download_chunks(std::uint64_t total_bytes, std::uint64_t chunk_size) {
  return {total_bytes, chunk_size, std::vector<bool>(chunk_count(total_bytes, chunk_size), false)};
}

std::uint64_t completed_chunk_bytes(std::uint64_t total_bytes, std::uint64_t chunk_size,
                                    const std::vector<bool>& completed_chunks) {
  if (chunk_size == 0 || total_bytes == 0) return 0;
  std::uint64_t done = 0;
  const std::uint64_t last_chunk = (total_bytes - 1) / chunk_size;
  for (std::uint64_t i = 0; i < completed_chunks.size(); ++i) {
    if (!completed_chunks[i] || i > last_chunk) continue;
    const std::uint64_t start = i * chunk_size;  // cannot overflow: start < total
    const std::uint64_t left = total_bytes - start;
    done += left < chunk_size ? left : chunk_size;
  }
  return done;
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
  if (plan.chunk_size == 0) return false;
  // Counted, not planned: a damaged record may claim a vast number of chunks.
  return plan.completed_chunks.size() == chunk_count(plan.total_bytes, plan.chunk_size);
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
  return plan ? chunk_plan_bytes_done(*plan) : 0;
}

}  // namespace zorvane::models
