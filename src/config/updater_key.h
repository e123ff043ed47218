// The updater public key compiled into this build: Base64 text of the
// Minisign public-key file that release manifests and update packages are
// signed with, or none in builds that were given no key.
#pragma once

#include <optional>
#include <string>

namespace zorvane::config {

std::optional<std::string> compiled_updater_pubkey();

}  // namespace zorvane::config
