// Release manifests for the updater's tests: the built-in catalogue under
// another revision, minimum version and floor, as the bytes a server would
// send.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/embedded_manifest.h"
#include "json/json.h"

namespace zorvane::testing {

struct ManifestSpec {
  std::uint32_t revision = 11;
  std::string min_app_version = "0.4.0";
  std::string force_update_below = "0.2.1";
  std::string pellum_version = "0.5.30";  // tells a catalogue from the built-in one
  bool readable_models = true;            // false: "models" is not a list
};

inline std::string manifest_bytes(const ManifestSpec& spec) {
  catalog::RemoteManifest m = catalog::build_embedded_manifest();
  m.manifest_version = spec.revision;
  m.min_app_version = spec.min_app_version;
  m.force_update_below = spec.force_update_below;
  m.engines.pellum.version = spec.pellum_version;
  if (!spec.readable_models) m.models.clear();
  std::string text = json::to_pretty(m);
  if (!spec.readable_models) {
    const std::size_t at = text.find("\"models\": []");
    text.replace(at, 12, "\"models\": 7");
  }
  return text;
}

}  // namespace zorvane::testing
