// How much disk the managed files take: bytes per model subfolder, partial
// downloads, the engine's cache folders, and the disk of the models folder.
// Computed from scratch on every call; nothing here fails (a folder that
// cannot be listed counts 0) and no walk follows a link to a folder, so
// link cycles cannot trap it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.h"

namespace zorvane::models {

namespace fs = std::filesystem;

struct StorageBreakdown {
  std::string models_dir;
  std::uint64_t disk_available_gb = 0;
  std::uint64_t disk_total_gb = 0;
  std::uint64_t diffusion_models_bytes = 0;
  std::uint64_t text_encoders_bytes = 0;
  std::uint64_t vae_bytes = 0;
  std::uint64_t loras_bytes = 0;
  std::uint64_t partial_downloads_bytes = 0;
  std::string pellum_cache_path;
  std::vector<std::string> pellum_cache_paths;
  std::uint64_t pellum_cache_bytes = 0;
  std::uint64_t total_managed_bytes = 0;

  friend bool operator==(const StorageBreakdown&, const StorageBreakdown&) = default;
};

// PELLUM_CACHE when it is valid UTF-8 and not blank (taken untrimmed);
// else <profile>/.cache/pellum and <profile>/.cache/h3, with "." for an
// unknown profile folder. Never empty; the folders need not exist.
std::vector<fs::path> engine_cache_dirs();

// Bytes of the regular files directly in `folder` (links followed), except
// those whose extension is exactly "part".
std::uint64_t folder_top_files_bytes(const fs::path& folder);

// Bytes of every file with the extension "part" anywhere below `folder`.
std::uint64_t partial_downloads_bytes(const fs::path& folder);

// Bytes of every non-folder entry below `folder`.
std::uint64_t dir_size_bytes(const fs::path& folder);

// The breakdown with the disk figures given (whole GiB).
StorageBreakdown storage_breakdown_with_disk(const fs::path& models_dir,
                                             std::uint64_t disk_available_gb,
                                             std::uint64_t disk_total_gb);

// The breakdown with the disk that holds the models folder (both figures 0
// when the system reports no disk). Blocking.
StorageBreakdown storage_breakdown(const fs::path& models_dir);

}  // namespace zorvane::models

namespace zorvane::json {

template <>
struct Record<models::StorageBreakdown> {
  using T = models::StorageBreakdown;
  static constexpr std::string_view name = "StorageBreakdown";
  static constexpr auto fields = std::make_tuple(
      req("modelsDir", &T::models_dir), req("diskAvailableGb", &T::disk_available_gb),
      req("diskTotalGb", &T::disk_total_gb),
      req("diffusionModelsBytes", &T::diffusion_models_bytes),
      req("textEncodersBytes", &T::text_encoders_bytes), req("vaeBytes", &T::vae_bytes),
      req("lorasBytes", &T::loras_bytes), req("partialDownloadsBytes", &T::partial_downloads_bytes),
      req("pellumCachePath", &T::pellum_cache_path),
      req("pellumCachePaths", &T::pellum_cache_paths),
      req("pellumCacheBytes", &T::pellum_cache_bytes),
      req("totalManagedBytes", &T::total_managed_bytes));
};

}  // namespace zorvane::json
