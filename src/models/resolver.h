// What the catalogue and the models folder say about model files: where
// each file lives, whether it is installed, how much of it is downloaded,
// whether a kind of work has all its files for a quantisation, and the
// models overview. Apart from creating the model subfolders nothing here
// writes; every read fails quietly (an unreadable file counts 0 bytes) and
// nothing is cached between calls.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/try.h"
#include "catalog/manifest.h"
#include "catalog/quant_variant.h"
#include "json/json.h"
#include "models/storage.h"

namespace zorvane::models {

namespace fs = std::filesystem;

// A file counts as installed from this many bytes on.
inline constexpr std::uint64_t kInstalledMinBytes = 1'000'000;

// The features the overview shows, in order.
inline constexpr std::array<std::string_view, 5> kFeatureKeys = {"ref2va", "fl2va", "h3_image",
                                                                 "upscale", "ideogram_image"};

struct ModelEntryStatus {
  std::string id;
  std::string display_name;
  std::string category;
  std::string subfolder;
  std::string filename;
  std::string hf_repo;
  std::string hf_path;
  std::string download_url;
  std::uint64_t approx_size_mb = 0;
  bool installed = false;
  std::uint64_t installed_bytes = 0;
  std::uint64_t partial_bytes = 0;
  std::string local_path;

  friend bool operator==(const ModelEntryStatus&, const ModelEntryStatus&) = default;
};

struct FeatureReadiness {
  std::string feature_key;
  bool ready = false;
  std::uint64_t missing_count = 0;
  std::uint64_t missing_approx_mb = 0;
  bool has_enough_disk_space = false;
  std::vector<ModelEntryStatus> models;
};

struct ModelsOverview {
  catalog::QuantVariant active_quant = catalog::QuantVariant::Int4;
  std::vector<FeatureReadiness> features;
  std::vector<ModelEntryStatus> all_models;
  StorageBreakdown storage;
  bool has_hf_token = false;
};

// The resume record as the resolver reads it: the same keys and rules as
// ChunkResumeMeta, under its own record name.
struct Meta {
  std::uint64_t total_bytes = 0;
  std::uint64_t chunk_size = 0;
  std::vector<bool> completed_chunks;
  std::optional<std::vector<std::uint64_t>> started_chunks = std::nullopt;
};

// models_dir / subfolder / filename, and the same with ".part" appended.
fs::path model_file_path(const fs::path& models_dir, const catalog::ModelFileSpec& spec);
fs::path partial_file_path(const fs::path& models_dir, const catalog::ModelFileSpec& spec);

// Creates the five model subfolders in order. Error: "Failed creating
// subfolder {}: {}" for the first that cannot be created.
Status ensure_model_subfolders(const fs::path& models_dir);

ModelEntryStatus model_entry_status(const fs::path& models_dir, const catalog::ModelFileSpec& spec);

FeatureReadiness feature_readiness(const catalog::RemoteManifest& catalog,
                                   std::string_view feature_key, catalog::QuantVariant quant,
                                   const fs::path& models_dir, std::uint64_t disk_available_gb);

// Ready for int4, or else for nvfp4.
bool feature_ready_any_quant(const catalog::RemoteManifest& catalog, const fs::path& models_dir,
                             std::string_view feature_key);

// The overview, with the storage figures measured first; the second form
// takes them from the caller.
ModelsOverview build_models_overview(const catalog::RemoteManifest& catalog,
                                     catalog::QuantVariant quant, const fs::path& models_dir,
                                     bool has_hf_token);
ModelsOverview build_models_overview(const catalog::RemoteManifest& catalog,
                                     catalog::QuantVariant quant, const fs::path& models_dir,
                                     bool has_hf_token, StorageBreakdown storage);

// The override when given; else nvfp4 for a GPU of compute capability 12
// or more (no GPU reports 0), else int4.
catalog::QuantVariant choose_active_quant(std::optional<catalog::QuantVariant> override_quant,
                                          std::uint32_t gpu_compute_major);

// Entries that are not installed and whose category is not exactly "lora".
std::vector<ModelEntryStatus> missing_core_entries(const std::vector<ModelEntryStatus>& entries);

// The refusal of a render whose feature misses core files, or nothing when
// none is missing. `feature_key` is the job's mode key; for an Ideogram job
// (`ideogram` true) the text depends on whether its licence is accepted.
std::optional<std::string> render_models_refusal(std::string_view feature_key, bool ideogram,
                                                 std::size_t missing_count, bool license_accepted);

}  // namespace zorvane::models

namespace zorvane::json {

template <>
struct Record<models::ModelEntryStatus> {
  using T = models::ModelEntryStatus;
  static constexpr std::string_view name = "ModelEntryStatus";
  static constexpr auto fields = std::make_tuple(
      req("id", &T::id), req("displayName", &T::display_name), req("category", &T::category),
      req("subfolder", &T::subfolder), req("filename", &T::filename), req("hfRepo", &T::hf_repo),
      req("hfPath", &T::hf_path), req("downloadUrl", &T::download_url),
      req("approxSizeMb", &T::approx_size_mb), req("installed", &T::installed),
      req("installedBytes", &T::installed_bytes), req("partialBytes", &T::partial_bytes),
      req("localPath", &T::local_path));
};

template <>
struct Record<models::FeatureReadiness> {
  using T = models::FeatureReadiness;
  static constexpr std::string_view name = "FeatureReadiness";
  static constexpr auto fields = std::make_tuple(
      req("featureKey", &T::feature_key), req("ready", &T::ready),
      req("missingCount", &T::missing_count), req("missingApproxMb", &T::missing_approx_mb),
      req("hasEnoughDiskSpace", &T::has_enough_disk_space), req("models", &T::models));
};

template <>
struct Record<models::ModelsOverview> {
  using T = models::ModelsOverview;
  static constexpr std::string_view name = "ModelsOverview";
  static constexpr auto fields =
      std::make_tuple(req("activeQuant", &T::active_quant), req("features", &T::features),
                      req("allModels", &T::all_models), req("storage", &T::storage),
                      req("hasHfToken", &T::has_hf_token));
};

template <>
struct Record<models::Meta> {
  using T = models::Meta;
  static constexpr std::string_view name = "Meta";
  static constexpr auto fields =
      std::make_tuple(req("total_bytes", &T::total_bytes), req("chunk_size", &T::chunk_size),
                      req("completed_chunks", &T::completed_chunks),
                      opt_omit("started_chunks", &T::started_chunks));
};

}  // namespace zorvane::json
