/*
 * Joins fixed paths to one base address, which each builder call works out afresh and keeps
 * nowhere. The builders do not check the text they return. That is the separate job of
 * check_absolute_url, which turns away what an empty base or one without a scheme leads to.
 */
#include "updater/update_address.h"

#include <cstdlib>

#include "base/trim.h"
#include "base/utf8.h"

namespace zorvane::updater {

std::optional<std::string> read_update_base_override() {
  const char* raw = std::getenv("ZORVANE_UPDATE_BASE_URL");
  if (raw == nullptr || !base::is_valid_utf8(raw)) return std::nullopt;
  std::string_view value = base::trim_whitespace(raw);
  if (value.empty()) return std::nullopt;
  while (value.ends_with('/')) value.remove_suffix(1);
  // The view points into the environment's own memory, so the caller gets a copy.
  return std::string(value);
}

std::string update_base_url() {
  return read_update_base_override().value_or(std::string(kBuiltInUpdateBase));
}

std::string build_manifest_url() { return update_base_url() + "/manifest/v1/manifest.json"; }

std::string build_release_feed_url() { return update_base_url() + "/latest.json"; }

std::string manual_download_url() {
  return update_base_url() + "/" + std::string(kManualDownloadFile);
}

Status check_absolute_url(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return fail("relative URL without a base");
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && !(i > 0 && other)) return fail("relative URL without a base");
  }
  const std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return fail("relative URL without a base");
  const std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  const std::string_view host = authority.substr(authority.rfind('@') + 1);
  if (host.empty() || host.starts_with(':')) return fail("empty host");
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= ' ') return fail("invalid character in the address");
  }
  return {};
}

}  // namespace zorvane::updater
