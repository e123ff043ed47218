/*
 * Works out the catalogue state that follows from manifest bytes and their signature, and keeps
 * those bytes and the signature on disk for the next start. States are passed by value: a step
 * reads the current CatalogState and returns a new one, so a refusal leaves the caller's state as
 * it was. The cached and the fetched manifest take the same path through adopt_signed_manifest. At
 * start-up the baseline is the built-in state, so a cache older than the built-in revision is
 * refused.
 */
#include "updater/manifest_sync.h"

#include <fmt/format.h>

#include "base/logging.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "catalog/embedded_manifest.h"
#include "catalog/semver.h"
#include "config/atomic_save.h"
#include "platform/known_folders.h"
#include "updater/signature_check.h"

namespace zorvane::updater {
namespace {

auto log() { return base::logging::get("updater"); }

}  // namespace

CatalogState embedded_catalog_state() {
  CatalogState state;
  state.manifest = catalog::build_embedded_manifest();
  state.effective_floor = state.manifest.force_update_below;
  state.accepted_revision = state.manifest.manifest_version;
  state.source = CatalogSource::embedded;
  return state;
}

HeaderVerdict classify_manifest_header(std::string_view running_version,
                                       std::uint32_t accepted_revision,
                                       const catalog::ManifestHeader& header) {
  // The revision is compared first, so an outdated manifest cannot even move the floor. With 7
  // accepted, a header with 6 is a replay, while 7 and 8 go on to the version test.
  if (header.manifest_version < accepted_revision) return HeaderVerdict::replay;
  // A version that does not parse on either side falls through to floor_only. Running 0.5.0
  // against a minimum of 0.5.0 is accepted; running 0.4.0 against it gets the floor only.
  if (catalog::parse_semver(running_version) && catalog::parse_semver(header.min_app_version) &&
      !catalog::is_version_below(running_version, header.min_app_version)) {
    return HeaderVerdict::accept;
  }
  return HeaderVerdict::floor_only;
}

CatalogState apply_manifest_floor(const CatalogState& current,
                                  const catalog::ManifestHeader& header) {
  CatalogState next = current;
  // The floor is replaced without comparing it to the old one, so a later revision can lower it as
  // well as raise it.
  next.effective_floor = header.force_update_below;
  next.accepted_revision = header.manifest_version;
  return next;
}

Result<CatalogState> adopt_signed_manifest(const CatalogState& current,
                                           std::string_view running_version,
                                           std::string_view public_key, std::string_view bytes,
                                           std::string_view signature, CatalogSource source) {
  // The signature covers the raw bytes, so it is checked before any parser sees them.
  if (auto verified = verify_manifest_signature(bytes, signature, public_key); !verified) {
    return fail(fmt::format("signature: {}", verified.error()));
  }
  // The header is read apart from the catalogue, so that a manifest whose catalogue this program
  // cannot read still delivers its floor and revision.
  auto header = catalog::parse_manifest_header(bytes);
  if (!header) return fail(fmt::format("parse: {}", header.error()));
  switch (classify_manifest_header(running_version, current.accepted_revision, *header)) {
    case HeaderVerdict::replay:
      return fail(fmt::format("replay: manifest_version {} is older than accepted {}",
                              header->manifest_version, current.accepted_revision));
    case HeaderVerdict::floor_only:
      return apply_manifest_floor(current, *header);
    case HeaderVerdict::accept:
      break;
  }
  auto manifest = catalog::parse_remote_manifest(bytes);
  if (!manifest) {
    log()->warn("manifest r{} catalog not readable by this app ({}); applying its floor only",
                header->manifest_version, manifest.error());
    // Failing here would lose a floor that is signed and current. As this counts as success, the
    // revision also advances and older manifests are refused from now on.
    return apply_manifest_floor(current, *header);
  }
  CatalogState next;
  next.manifest = std::move(*manifest);
  next.effective_floor = header->force_update_below;
  next.accepted_revision = header->manifest_version;
  next.source = source;
  return next;
}

CatalogState load_catalog_at_startup(std::string_view running_version, std::string_view public_key,
                                     const std::filesystem::path& cache_dir) {
  CatalogState built_in = embedded_catalog_state();
  auto cached = read_manifest_cache(cache_dir);
  // A missing cache is normal, on a first start for instance, so it is not logged; only a refused
  // one is.
  if (!cached) return built_in;
  auto adopted = adopt_signed_manifest(built_in, running_version, public_key, cached->bytes,
                                       cached->signature, CatalogSource::cache);
  if (!adopted) {
    log()->warn("ignoring cached manifest: {}", adopted.error());
    return built_in;
  }
  return std::move(*adopted);
}

std::filesystem::path manifest_cache_folder() { return platform::data_folder() / "manifest-cache"; }

std::optional<CachedManifest> read_manifest_cache(const std::filesystem::path& cache_dir) {
  auto bytes = base::read_file_bytes(cache_dir / "manifest.json");
  if (!bytes) return std::nullopt;
  auto signature = base::read_file_bytes(cache_dir / "manifest.json.sig");
  if (!signature || !base::is_valid_utf8(*signature)) return std::nullopt;
  return CachedManifest{std::move(*bytes), std::move(*signature)};
}

Status write_manifest_cache_file(const std::filesystem::path& path, std::string_view bytes) {
  auto saved = config::write_file_atomically_by_step(path, bytes);
  if (saved) return {};
  // The step that failed decides which path is named: a failed rename concerns the final file, an
  // earlier failure the temporary one.
  if (saved.error().step == config::SaveStep::rename) {
    return fail(fmt::format("rename {}: {}", path.string(), saved.error().text));
  }
  return fail(fmt::format("write {}: {}", saved.error().temporary.string(), saved.error().text));
}

Status save_manifest_cache(const std::filesystem::path& cache_dir, std::string_view bytes,
                           std::string_view signature) {
  std::error_code ec;
  std::filesystem::create_directories(cache_dir, ec);
  if (ec) return fail(fmt::format("cache dir: {}", ec.message()));
  // Each file is replaced atomically, the pair is not. A stop between the two saves can leave new
  // bytes beside the old signature; load_catalog_at_startup then refuses them and uses the
  // built-in state.
  ZTRY_VOID(write_manifest_cache_file(cache_dir / "manifest.json", bytes));
  return write_manifest_cache_file(cache_dir / "manifest.json.sig", signature);
}

}  // namespace zorvane::updater
