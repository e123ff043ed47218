// Which release catalogue the program works with: the built-in one, or a
// manifest signed with the updater public key that passed the acceptance
// rules (from the manifest cache at start-up, or fetched during an update
// check). A signed manifest older than the accepted revision is a replay
// and refused; one meant for newer applications only raises the
// forced-update floor.
//
// Problems never reach the front end as errors: callers log them as
// warnings (target "updater") and keep the catalogue they had.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/try.h"
#include "catalog/manifest.h"
#include "json/json.h"

namespace zorvane::updater {

enum class CatalogSource { embedded, cache, remote };

// The accepted catalogue. A header that only raises the floor leaves
// `manifest` and `source` as they were.
struct CatalogState {
  catalog::RemoteManifest manifest;
  std::string effective_floor;  // versions strictly below it must update
  std::uint32_t accepted_revision = 0;
  CatalogSource source = CatalogSource::embedded;
};

// The built-in catalogue with its floor and revision, source embedded.
CatalogState embedded_catalog_state();

enum class HeaderVerdict { accept, floor_only, replay };

// Replay when the header's revision is below `accepted_revision` (an equal
// one is not); accept when both versions parse and the running one is not
// below `minAppVersion`; floor only otherwise.
HeaderVerdict classify_manifest_header(std::string_view running_version,
                                       std::uint32_t accepted_revision,
                                       const catalog::ManifestHeader& header);

// `current` with the header's floor and revision.
CatalogState apply_manifest_floor(const CatalogState& current,
                                  const catalog::ManifestHeader& header);

// Signature first, then the header, then the verdict, then the whole
// catalogue. Errors: "signature: {}", "parse: {}", "replay: manifest_version
// {} is older than accepted {}". A signed, current header whose catalogue
// this program cannot read takes its floor only (logged), which is a
// success.
Result<CatalogState> adopt_signed_manifest(const CatalogState& current,
                                           std::string_view running_version,
                                           std::string_view public_key, std::string_view bytes,
                                           std::string_view signature, CatalogSource source);

// The built-in state, or the cached manifest when it is there and passes
// adopt_signed_manifest against the built-in state. Never fails; a refused
// cache is logged ("ignoring cached manifest: {}").
CatalogState load_catalog_at_startup(std::string_view running_version, std::string_view public_key,
                                     const std::filesystem::path& cache_dir);

// The manifest cache: "manifest.json" (bytes as fetched) and
// "manifest.json.sig" (signature text, trimmed).
std::filesystem::path manifest_cache_folder();  // data folder / "manifest-cache"

struct CachedManifest {
  std::string bytes;
  std::string signature;
};
// Nothing when either file is missing or unreadable, or the signature is
// not UTF-8.
std::optional<CachedManifest> read_manifest_cache(const std::filesystem::path& cache_dir);

// Creates the folder ("cache dir: {}"), then saves "manifest.json" and,
// only if that worked, "manifest.json.sig", each atomically ("write {}: {}"
// with the temporary file, "rename {}: {}" with the final path).
Status save_manifest_cache(const std::filesystem::path& cache_dir, std::string_view bytes,
                           std::string_view signature);
Status write_manifest_cache_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zorvane::updater

template <>
struct zorvane::json::Enum<zorvane::updater::CatalogSource> {
  using S = zorvane::updater::CatalogSource;
  static constexpr std::array names = {
      json::EnumName<S>{S::embedded, "embedded"},
      json::EnumName<S>{S::cache, "cache"},
      json::EnumName<S>{S::remote, "remote"},
  };
};
