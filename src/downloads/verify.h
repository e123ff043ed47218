// The last step of every download: the part file's SHA-256 against the
// catalogue's digest, then the rename into place.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/try.h"
#include "downloads/run_context.h"

namespace zorvane::downloads {

// Gives the digest already computed while the bytes arrived, or nothing
// (the part file is then read whole).
using KnownDigest = std::function<std::optional<std::string>()>;

// Verifying (only with a digest: the catalogue's, else the hub's), then
// completed with `size`. A pause or cancel from before the verification
// wins: the part file is left as it is, not renamed, and the entry keeps
// (or takes) the user's state. Once verifying, only a cancel stops it; a
// pause leaves it verifying and it ends completed.
// "SHA256 mismatch for {}: expected {}, got {}. The download was deleted;
// retry to download it again.", "Failed finalizing model file: {}", or the
// system's text when the part file cannot be read.
// `mismatched`, when given, tells whether it failed on the digest.
Status verify_and_finalize_download(const RunContext& run, std::uint64_t size,
                                    const KnownDigest& known = {}, bool* mismatched = nullptr);

}  // namespace zorvane::downloads
