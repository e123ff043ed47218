/*
 * Fills in the start-up configuration and holds two rules for the page: where its content may come
 * from and which links it may open.
 */
#include "config/app_context.h"
#include "base/ascii.h"
#include "config/updater_key.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#ifndef ZORVANE_APP_VERSION
// Used only when the build defines no version of its own.
#define ZORVANE_APP_VERSION "0.4.0"
#endif

namespace zorvane::config {

AppContext generated_context(std::span<const platform::EmbeddedAsset> assets) {
  AppContext c;
  c.version = ZORVANE_APP_VERSION;
  c.updater.endpoint = "https://downloads.zorvane.app/zorvane-ai-studio/latest.json";
  c.updater.pubkey = compiled_updater_pubkey();
  // A span does not own its elements, so the asset table must outlive the context.
  c.assets = assets;
  return c;
}

std::string content_security_policy(std::string_view file_origin) {
  // `{0}` puts the file server's origin into images, media and fetches, but not into scripts or
  // styles.
  return fmt::format(
      "default-src 'self' app://localhost; "
      "script-src 'self' app://localhost 'wasm-unsafe-eval' blob:; "
      "img-src 'self' app://localhost {0} data: blob:; "
      "media-src 'self' app://localhost {0} blob:; "
      "style-src 'self' app://localhost 'unsafe-inline'; "
      "connect-src 'self' app://localhost {0} blob: data: http://127.0.0.1:* "
      "https://api.github.com https://huggingface.co;",
      file_origin);
}

bool link_allowed(std::string_view url) {
  const std::string lower = base::ascii_lower(url.substr(0, std::min<std::size_t>(url.size(), 8)));
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (lower.starts_with(prefix) && url.size() > prefix.size()) return true;
  return false;
}

}  // namespace zorvane::config
