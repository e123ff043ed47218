// The user's standard folders, looked up afresh on every call (tests and
// the program may change the environment in between). Each may be
// unavailable; callers choose their own fallback.
#pragma once

#include <filesystem>
#include <optional>

namespace zorvane::platform {

// Per-user application data: $XDG_DATA_HOME when it is an absolute path,
// else $HOME/.local/share.
std::optional<std::filesystem::path> local_app_data_folder();

// The user's home folder: $HOME when it is an absolute path, else the
// password database's entry for the current user.
std::optional<std::filesystem::path> profile_folder();

// The user's videos folder as configured in
// ${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs (XDG_VIDEOS_DIR).
// Unavailable when not configured or configured as the home folder itself.
std::optional<std::filesystem::path> videos_folder();

// The program's data folder: local_app_data_folder() (or "." when
// unavailable) joined with "zorvane-ai-studio". Holds the state files.
std::filesystem::path data_folder();

}  // namespace zorvane::platform
