/*
 * Fetches the manifest and its signature, has adopt_signed_manifest judge them against the
 * updater's current state, and publishes the result. Nothing is stored or replaced until both
 * downloads and the judgement have succeeded. After that the cache, the shared catalogue and the
 * updater's state are updated in turn, and a problem with one of the first two does not hold up
 * the rest.
 */
#include "updater/remote_manifest.h"

#include <fmt/format.h>

#include "base/logging.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "net/http_client.h"
#include "updater/app_update.h"
#include "updater/update_address.h"

namespace zorvane::updater {
namespace {

// Manifests are small; this only keeps a broken server from filling memory.
constexpr std::uint64_t kMaxManifestBytes = 64u << 20;

}  // namespace

Result<std::string> fetch_url_bytes(const net::Client& client, const std::string& url) {
  net::Request request{.url = url};
  request.max_body_bytes = kMaxManifestBytes;
  auto reply = client.send(request);
  if (!reply) return fail(fmt::format("GET {}: {}", url, reply.error().message));
  if (reply->status < 200 || reply->status > 299) {
    return fail(fmt::format("GET {}: HTTP {}", url, net::status_text(reply->status)));
  }
  return std::move(reply->body);
}

void sync_remote_manifest(AppUpdater& updater) {
  auto log = base::logging::get("updater");
  const net::Client client({.total_timeout = std::chrono::seconds(6)});
  const std::string url = build_manifest_url();
  // The lambda gives ZTRY a function to return from, so a failure of either download ends in the
  // one warning below.
  auto fetched = [&]() -> Result<std::pair<std::string, std::string>> {
    std::string bytes = ZTRY(fetch_url_bytes(client, url));
    std::string signature = ZTRY(fetch_url_bytes(client, url + ".sig"));
    if (!base::is_valid_utf8(signature)) return fail(fmt::format("{}.sig is not UTF-8", url));
    // Only the signature is trimmed. The manifest bytes stay exactly as received, since the
    // signature covers them.
    return std::pair(std::move(bytes), std::string(base::trim_whitespace(signature)));
  }();
  if (!fetched) {
    log->warn("manifest fetch failed: {}", fetched.error());
    return;
  }
  const auto& [bytes, signature] = *fetched;

  auto adopted = adopt_signed_manifest(updater.catalog_state(), updater.current_version(),
                                       updater.public_key().value_or(""), bytes, signature,
                                       CatalogSource::remote);
  if (!adopted) {
    log->warn("remote manifest rejected: {}", adopted.error());
    return;
  }
  // A failed save does not stop the adoption; it only means the next start cannot read this
  // manifest back. Manifests that gave only their floor are saved as well, so that floor returns
  // at the next start.
  if (auto saved = save_manifest_cache(updater.cache_dir(), bytes, signature); !saved) {
    log->warn("manifest cache write failed: {}", saved.error());
  }
  // The lock lives only as long as this if statement, so it is released before the updater's state
  // is replaced.
  if (auto catalog = updater.shared_catalog()->lock(); !catalog) {
    log->warn("manifest lock poisoned; catalog not replaced");
  } else {
    **catalog = adopted->manifest;
  }
  // This comes last because it moves the state away, and the shared catalogue is copied from it
  // above.
  updater.replace_catalog_state(std::move(*adopted));
}

}  // namespace zorvane::updater
