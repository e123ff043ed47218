#include "updater/update_address.h"

#include <cstdlib>

#include "lib/trim.h"
#include "lib/utf8.h"

namespace zorvane::updater {

std::optional<std::string> read_update_base_override() {
  const char* raw = std::getenv("ZORVANE_UPDATE_BASE_URL");
  if (raw == nullptr || !is_valid_utf8(raw)) return std::nullopt;
  std::string_view value = trim_whitespace(raw);
  if (value.empty()) return std::nullopt;
  while (value.ends_with('/')) value.remove_suffix(1);
  return std::string(value);
}

std::string update_base_url() {
  return read_update_base_override().value_or(std::string(kBuiltInUpdateBase));
}

std::string build_manifest_url() { return update_base_url() + "/manifest/v1/manifest.json"; }

std::string build_release_feed_url() { return update_base_url() + "/latest.json"; }

std::string manual_download_url() {
  return update_base_url() + "/Zorvane-AI-Studio-linux-x86_64.tar.gz";
}

}  // namespace zorvane::updater
