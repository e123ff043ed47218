// The release catalogue compiled into the program: the catalogue in use from
// start-up until a signed manifest is accepted, and for the whole run when
// no signature key is configured.
#pragma once

#include "catalog/manifest.h"

namespace zorvane::catalog {

// The built-in revision; a signed manifest below it is a replay.
inline constexpr std::uint32_t kEmbeddedManifestVersion = 10;

// A fresh copy on every call; never fails. Digests the release process has
// not supplied yet are absent (taken without a digest check).
RemoteManifest build_embedded_manifest();

}  // namespace zorvane::catalog
