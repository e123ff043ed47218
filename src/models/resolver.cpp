/*
 * Compares the catalogue with the files on disk to tell what is installed, partly downloaded or
 * missing. model_entry_status judges one file, feature_readiness gathers those answers per
 * feature, and build_models_overview joins them with the storage figures. The disk is read anew on
 * each call, so two calls may differ while a download runs. Choosing the quantisation and wording
 * the refusal work from their arguments alone.
 */
#include "models/resolver.h"

#include <fmt/format.h>

#include <set>

#include "base/path_text.h"
#include "base/read_file.h"
#include "catalog/model_subfolders.h"
#include "models/chunk_meta.h"
#include "models/hub.h"

namespace zorvane::models {
namespace {

std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);  // follows links
  return ec ? 0 : size;
}

// Empty when the resume record is absent or does not parse, so the caller can tell that from a
// record with 0 bytes done.
std::optional<std::uint64_t> record_bytes_done(const fs::path& meta_path) {
  const auto text = base::read_file_bytes(meta_path);
  if (!text) return std::nullopt;
  auto meta = json::from_text<Meta>(*text);
  if (!meta) return std::nullopt;
  return chunk_bytes_on_disk(meta->total_bytes, meta->chunk_size, meta->completed_chunks,
                             meta->started_chunks);
}

}  // namespace

fs::path model_file_path(const fs::path& models_dir, const catalog::ModelFileSpec& spec) {
  return models_dir / spec.subfolder / spec.filename;
}

fs::path partial_file_path(const fs::path& models_dir, const catalog::ModelFileSpec& spec) {
  return models_dir / spec.subfolder / (spec.filename + ".part");
}

Status ensure_model_subfolders(const fs::path& models_dir) {
  for (std::string_view sub : catalog::kModelSubfolders) {
    // A folder that exists already is no error, so this can run again; a failure leaves the
    // folders made before it in place.
    std::error_code ec;
    fs::create_directories(models_dir / sub, ec);
    if (ec) return fail(fmt::format("Failed creating subfolder {}: {}", sub, ec.message()));
  }
  return {};
}

ModelEntryStatus model_entry_status(const fs::path& models_dir,
                                    const catalog::ModelFileSpec& spec) {
  const fs::path final_path = model_file_path(models_dir, spec);
  const fs::path part_path = partial_file_path(models_dir, spec);
  ModelEntryStatus e;
  e.id = spec.id;
  e.display_name = spec.display_name;
  e.category = spec.category;
  e.subfolder = spec.subfolder;
  e.filename = spec.filename;
  e.hf_repo = spec.hf_repo;
  e.hf_path = spec.hf_path;
  e.download_url = hub_url(spec);
  e.approx_size_mb = spec.approx_size_mb;
  e.installed_bytes = file_size_or_zero(final_path);
  // Size is the only test: 999,999 bytes do not count as installed, nor does a missing file with
  // its 0 bytes.
  e.installed = e.installed_bytes >= kInstalledMinBytes;
  // The resume record outranks the length of the .part file, which serves only when no record can
  // be read. A record that yields 0 therefore gives 0, whatever the file's length.
  e.partial_bytes =
      record_bytes_done(resume_meta_path(part_path)).value_or(file_size_or_zero(part_path));
  e.local_path = base::path_text(final_path);
  return e;
}

FeatureReadiness feature_readiness(const catalog::RemoteManifest& catalog,
                                   std::string_view feature_key, catalog::QuantVariant quant,
                                   const fs::path& models_dir, std::uint64_t disk_available_gb) {
  FeatureReadiness r;
  r.feature_key = std::string(feature_key);
  // An unknown key leaves models empty, which the readiness test below turns into not ready.
  if (auto it = catalog.features.find(r.feature_key); it != catalog.features.end()) {
    for (const auto& id : it->second) {
      if (const auto* spec = catalog::find_model_spec(catalog, id, quant)) {
        r.models.push_back(model_entry_status(models_dir, *spec));
      }
    }
  }
  for (const auto& e : r.models) {
    if (e.installed) continue;
    ++r.missing_count;
    const std::uint64_t partial_mb = e.partial_bytes >> 20;
    // Whole MiB already on disk come off the estimate: 5000 with 1 GiB partial leaves 5000 - 1024
    // = 3976. The comparison keeps the unsigned subtraction from wrapping when the partial
    // download outgrows the estimate.
    r.missing_approx_mb += e.approx_size_mb > partial_mb ? e.approx_size_mb - partial_mb : 0;
  }
  r.ready = r.missing_count == 0 && !r.models.empty();
  // The missing megabytes are rounded up to whole GiB and 2 more are added: 3976 gives (3976 +
  // 1023) >> 10 = 4, so 6 must be free. With nothing missing the disk does not matter.
  r.has_enough_disk_space =
      r.missing_count == 0 || disk_available_gb >= ((r.missing_approx_mb + 1023) >> 10) + 2;
  return r;
}

bool feature_ready_any_quant(const catalog::RemoteManifest& catalog, const fs::path& models_dir,
                             std::string_view feature_key) {
  // Disk space 0 will do, because only has_enough_disk_space depends on it and that field is
  // dropped here.
  return feature_readiness(catalog, feature_key, catalog::QuantVariant::Int4, models_dir, 0)
             .ready ||
         feature_readiness(catalog, feature_key, catalog::QuantVariant::Nvfp4, models_dir, 0).ready;
}

ModelsOverview build_models_overview(const catalog::RemoteManifest& catalog,
                                     catalog::QuantVariant quant, const fs::path& models_dir,
                                     bool has_hf_token, StorageBreakdown storage) {
  ModelsOverview o;
  o.active_quant = quant;
  // Moved in before the loop, which must read the disk figure from o.storage, since the parameter
  // is moved from by then.
  o.storage = std::move(storage);
  for (std::string_view key : kFeatureKeys) {
    o.features.push_back(
        feature_readiness(catalog, key, quant, models_dir, o.storage.disk_available_gb));
  }
  std::set<std::string> seen_names;
  for (const auto& spec : catalog.models) {
    // Comes before the filename is recorded; otherwise a spec of another quantisation could claim
    // the name and hide the wanted one. A spec without a variant fits any quantisation.
    if (spec.quant_variant && *spec.quant_variant != quant) continue;
    // The first spec in catalogue order wins a shared filename, even across subfolders.
    if (!seen_names.insert(spec.filename).second) continue;
    o.all_models.push_back(model_entry_status(models_dir, spec));
  }
  o.has_hf_token = has_hf_token;
  return o;
}

ModelsOverview build_models_overview(const catalog::RemoteManifest& catalog,
                                     catalog::QuantVariant quant, const fs::path& models_dir,
                                     bool has_hf_token) {
  return build_models_overview(catalog, quant, models_dir, has_hf_token,
                               storage_breakdown(models_dir));
}

catalog::QuantVariant choose_active_quant(std::optional<catalog::QuantVariant> override_quant,
                                          std::uint32_t gpu_compute_major) {
  if (override_quant) return *override_quant;
  return gpu_compute_major >= 12 ? catalog::QuantVariant::Nvfp4 : catalog::QuantVariant::Int4;
}

std::vector<ModelEntryStatus> missing_core_entries(const std::vector<ModelEntryStatus>& entries) {
  std::vector<ModelEntryStatus> missing;
  for (const auto& e : entries) {
    if (!e.installed && e.category != "lora") missing.push_back(e);
  }
  return missing;
}

std::optional<std::string> render_models_refusal(std::string_view feature_key, bool ideogram,
                                                 std::size_t missing_count, bool license_accepted) {
  // Tested first, so a job that misses no files is not refused here over its licence.
  if (missing_count == 0) return std::nullopt;
  if (!ideogram) {
    return fmt::format(
        "Missing {} required core model file(s) for {}. Please download them in Model Manager "
        "first.",
        missing_count, feature_key);
  }
  if (license_accepted) {
    return fmt::format(
        "IDEOGRAM_MODELS_MISSING: {} Ideogram 4.6 file(s) are not downloaded yet. Open Zorvane > "
        "Image > Ideogram 4.6 and download them.",
        missing_count);
  }
  return fmt::format(
      "{}: open Zorvane > Image > Ideogram 4.6 and accept the licence there, then download the "
      "files. This cannot be done from MCP.",
      "IDEOGRAM_LICENSE_REQUIRED");
}

}  // namespace zorvane::models
