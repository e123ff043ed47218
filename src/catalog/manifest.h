// The release manifest: which engine and ffmpeg builds to install, which
// model files exist and which of them each kind of work needs.
//
// Reading follows the record rules of the JSON layer: keys in any order,
// unknown keys skipped, a repeated key refused, the first missing required
// key reported, the array form accepted. Values are not interpreted while
// reading (versions, ranges, addresses are checked where they are used),
// with one exception: a model entry whose `subfolder` or `filename` could
// name a path outside its model subfolder is dropped from `models` with a
// warning, so no later user of the catalogue ever joins it onto a path.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/try.h"
#include "catalog/quant_variant.h"
#include "json/json.h"

namespace zorvane::catalog {

struct EngineVariant {
  std::string id;
  std::string url;
  std::optional<std::string> sha256;
  std::uint32_t min_driver_cuda_major = 0;

  friend bool operator==(const EngineVariant&, const EngineVariant&) = default;
};

struct EngineArtifact {
  std::string version;
  std::string compatible_app_range;
  std::string url;
  std::optional<std::string> sha256;
  std::vector<std::string> extra_dll_urls;
  std::string binary_rel_path;  // the program's file name, found at any depth
  std::vector<EngineVariant> variants;

  friend bool operator==(const EngineArtifact&, const EngineArtifact&) = default;
};

// Whether the artifact names a build to download. The built-in catalogue
// offers no managed ffmpeg on Linux (the system's package is used); a
// release manifest may offer one.
inline bool offers_download(const EngineArtifact& artifact) {
  return !artifact.url.empty() || !artifact.variants.empty();
}

struct EngineCatalog {
  EngineArtifact pellum;
  EngineArtifact ffmpeg;

  friend bool operator==(const EngineCatalog&, const EngineCatalog&) = default;
};

struct ModelFileSpec {
  std::string id;  // role; files of one role differing by quantisation share it
  std::string display_name;
  std::string category;
  std::string subfolder;
  std::string filename;
  std::optional<catalog::QuantVariant> quant_variant;  // none: serves every quantisation
  std::string hf_repo;
  std::string hf_path;
  std::uint64_t approx_size_mb = 0;
  std::optional<std::string> sha256;

  friend bool operator==(const ModelFileSpec&, const ModelFileSpec&) = default;
};

// Feature key ("ref2va") -> role ids in order. A repeated key keeps the
// later list.
using FeatureMap = std::map<std::string, std::vector<std::string>>;

struct ManifestHeader {
  std::uint32_t manifest_version = 0;
  std::string min_app_version;
  std::string force_update_below;

  friend bool operator==(const ManifestHeader&, const ManifestHeader&) = default;
};

struct RemoteManifest {
  std::uint32_t manifest_version = 0;
  std::string min_app_version;
  std::string force_update_below;
  EngineCatalog engines;
  std::vector<ModelFileSpec> models;
  FeatureMap features;

  friend bool operator==(const RemoteManifest&, const RemoteManifest&) = default;
};

// Both read UTF-8 JSON holding exactly one value; errors end with the
// reader's " at line L column C". The header read skips every other key.
Result<ManifestHeader> parse_manifest_header(std::string_view bytes);
Result<RemoteManifest> parse_remote_manifest(std::string_view bytes);

// The digest a download must match: nothing when absent or empty (the file
// is then taken without a digest check).
inline std::optional<std::string_view> expected_digest(const std::optional<std::string>& sha256) {
  if (!sha256 || sha256->empty()) return std::nullopt;
  return *sha256;
}

// A name that can stand as one path component inside a known folder: not
// empty, no "/", "\\" or NUL, no "..".
bool is_plain_file_name(std::string_view name);

// `subfolder` one of the model subfolders, `filename` a plain file name.
Status validate_model_file_spec(const ModelFileSpec& spec);

// Engine versions name install folders ("pellum-0.5.25"): only letters,
// digits, ".", "+" and "-", and not empty.
bool is_safe_engine_version(std::string_view version);

// The model file entry of a role for a quantisation: the exact (id, quant) pair first,
// then the id without quantisation, then the id with int4; catalogue order
// within each pass.
const ModelFileSpec* find_model_spec(const RemoteManifest& catalog, std::string_view id,
                                     catalog::QuantVariant quant);

}  // namespace zorvane::catalog

namespace zorvane::json {

template <>
struct Record<catalog::EngineVariant> {
  using T = catalog::EngineVariant;
  static constexpr std::string_view name = "EngineVariant";
  static constexpr auto fields =
      std::make_tuple(req("id", &T::id), req("url", &T::url), opt("sha256", &T::sha256),
                      req("minDriverCudaMajor", &T::min_driver_cuda_major));
};

template <>
struct Record<catalog::EngineArtifact> {
  using T = catalog::EngineArtifact;
  static constexpr std::string_view name = "EngineArtifact";
  static constexpr auto fields = std::make_tuple(
      req("version", &T::version), req("compatibleAppRange", &T::compatible_app_range),
      req("url", &T::url), opt("sha256", &T::sha256), req("extraDllUrls", &T::extra_dll_urls),
      req("binaryRelPath", &T::binary_rel_path), def("variants", &T::variants));
};

template <>
struct Record<catalog::EngineCatalog> {
  using T = catalog::EngineCatalog;
  static constexpr std::string_view name = "EngineCatalog";
  static constexpr auto fields =
      std::make_tuple(req("pellum", &T::pellum), req("ffmpeg", &T::ffmpeg));
};

template <>
struct Record<catalog::ModelFileSpec> {
  using T = catalog::ModelFileSpec;
  static constexpr std::string_view name = "ModelFileSpec";
  static constexpr auto fields =
      std::make_tuple(req("id", &T::id), req("displayName", &T::display_name),
                      req("category", &T::category), req("subfolder", &T::subfolder),
                      req("filename", &T::filename), opt("quantVariant", &T::quant_variant),
                      req("hfRepo", &T::hf_repo), req("hfPath", &T::hf_path),
                      req("approxSizeMb", &T::approx_size_mb), opt("sha256", &T::sha256));
};

template <>
struct Record<catalog::ManifestHeader> {
  using T = catalog::ManifestHeader;
  static constexpr std::string_view name = "ManifestHeader";
  static constexpr auto fields = std::make_tuple(req("manifestVersion", &T::manifest_version),
                                                 req("minAppVersion", &T::min_app_version),
                                                 req("forceUpdateBelow", &T::force_update_below));
};

template <>
struct Record<catalog::RemoteManifest> {
  using T = catalog::RemoteManifest;
  static constexpr std::string_view name = "RemoteManifest";
  static constexpr auto fields = std::make_tuple(
      req("manifestVersion", &T::manifest_version), req("minAppVersion", &T::min_app_version),
      req("forceUpdateBelow", &T::force_update_below), req("engines", &T::engines),
      req("models", &T::models), req("features", &T::features));
  static Status after_read(T& manifest);
};

}  // namespace zorvane::json
