/*
 * Parses manifests, checks the names in them and looks models up. Both parsers hand the text to
 * json::from_text. after_read removes each model that validate_model_file_spec refuses and logs
 * the reason, so one bad row does not cost the whole manifest.
 */
#include "catalog/manifest.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/logging.h"
#include "catalog/model_subfolders.h"

namespace zorvane::catalog {

Result<ManifestHeader> parse_manifest_header(std::string_view bytes) {
  return json::from_text<ManifestHeader>(bytes);
}

Result<RemoteManifest> parse_remote_manifest(std::string_view bytes) {
  return json::from_text<RemoteManifest>(bytes);
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == ".") return false;
  // Refuses two dots anywhere, so "a..b" fails as well as "..".
  if (name.find("..") != std::string_view::npos) return false;
  // The length 3 is given because the set contains a NUL byte, where a plain C string would end.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Status validate_model_file_spec(const ModelFileSpec& spec) {
  if (!catalog::is_model_subfolder(spec.subfolder)) {
    return fail(fmt::format("model `{}` names the subfolder `{}`, which is not a model subfolder",
                            spec.id, spec.subfolder));
  }
  if (!is_plain_file_name(spec.filename)) {
    return fail(fmt::format("model `{}` names the file `{}`, which is not a plain file name",
                            spec.id, spec.filename));
  }
  return {};
}

bool is_safe_engine_version(std::string_view version) {
  if (version.empty()) return false;
  return std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '+' || c == '-';
  });
}

const ModelFileSpec* find_model_spec(const RemoteManifest& catalog, std::string_view id,
                                     catalog::QuantVariant quant) {
  auto first = [&](auto&& wanted) -> const ModelFileSpec* {
    for (const auto& spec : catalog.models) {
      if (spec.id == id && wanted(spec.quant_variant)) return &spec;
    }
    return nullptr;
  };
  // Three passes over the models, and the first match in list order wins in each: the exact
  // quantisation, then a row without one, then Int4 as the last resort. The result points into
  // `catalog`, so it is valid only while that list is unchanged; it is null when no pass matches.
  if (auto* s = first([&](const auto& q) { return q == quant; })) return s;
  if (auto* s = first([](const auto& q) { return !q.has_value(); })) return s;
  return first([](const auto& q) { return q == catalog::QuantVariant::Int4; });
}

}  // namespace zorvane::catalog

namespace zorvane::json {

Status Record<catalog::RemoteManifest>::after_read(catalog::RemoteManifest& manifest) {
  auto& models = manifest.models;
  std::erase_if(models, [](const catalog::ModelFileSpec& spec) {
    auto checked = catalog::validate_model_file_spec(spec);
    if (!checked) {
      base::logging::get("updater")->warn("manifest entry refused: {}", checked.error());
    }
    return !checked;
  });
  return {};
}

}  // namespace zorvane::json
