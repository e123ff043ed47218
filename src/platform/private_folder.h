// A folder for this user's short-lived files that no other user can read,
// create first or swap for a link.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/try.h"

namespace zorvane::platform {

// `name` in $XDG_RUNTIME_DIR when that is a folder of ours that only we can
// enter, else "{name}-{uid}" in the system's temporary folder. Created with
// mode 0700 when missing. An existing one must be a real folder (not a
// link) that belongs to us; its mode is narrowed to 0700. Fails with
// "{path} is not a private folder of this user" or the system's text.
Result<std::filesystem::path> private_runtime_folder(std::string_view name);

// The same, but always "{name}-{uid}" in the system's temporary folder: for
// files too large for $XDG_RUNTIME_DIR, which is usually kept in memory.
Result<std::filesystem::path> private_temp_subfolder(std::string_view name);

}  // namespace zorvane::platform
