// The Linux updater component's data: the release description served at
// "{base}/latest.json" and the rules a downloaded package must meet.
//
// latest.json:
//   {"version": "0.5.0", "notes": "...", "date": "2027-01-02T03:04:05Z",
//    "url": "https://.../Zorvane-AI-Studio-0.5.0-linux-x86_64.tar.gz",
//    "signature": "<Base64 of the package's Minisign signature file>"}
// `notes` and `date` may be absent or null; other keys are skipped. An
// optional "size" (bytes) bounds the package download; without it the
// bound is kMaxPackageBytes.
//
// The description itself is not signed, so the package signature carries
// the version: its trusted comment must hold "version:<v>" (a token among
// tab- or space-separated ones), <v> must be the announced version and
// strictly newer than the running one. An older signed package offered
// again is refused that way.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/try.h"
#include "updater/minisign.h"
#include "updater/update_component.h"

namespace zorvane::updater {

inline constexpr std::string_view kUnsignedVersionText =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";
inline constexpr std::string_view kInsecureEndpointText =
    "The configured updater endpoint must use a secure protocol like `https`.";

Result<ReleaseHandle> parse_release_description(std::string_view bytes);

// The "version:" token of a trusted comment.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Far larger than a program folder packs to.
inline constexpr std::uint64_t kMaxPackageBytes = 2ull << 30;

// Signature (with the updater public key) of the package file, signed
// version present, equal to the announced one and newer than
// `running_version`, in that order.
Status verify_update_package(const std::filesystem::path& package, const ReleaseHandle& release,
                             std::string_view public_key, std::string_view running_version);

// HTTPS, or plain HTTP to this machine (127.x, [::1], localhost) for a
// local test server; anything else gets kInsecureEndpointText.
Status check_secure_endpoint(std::string_view endpoint);

}  // namespace zorvane::updater
