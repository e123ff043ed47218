// The text of a write that failed, as the user reads it: the system's own
// text, and for a full disk (or a spent quota) also the file, its folder,
// the room the write needed where that is known, and what the folder's
// volume has left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zorvane::base {

// "No space left on device: jobs.json needs 2.0 KB in /home/u/.local/share/
// zorvane-ai-studio (0 B free)"; without a known need, "...: jobs.json does
// not fit in /folder (0 B free)". Any other `error` gives the system's text.
std::string write_failure_text(int error, const std::filesystem::path& file,
                               std::optional<std::uint64_t> need);

}  // namespace zorvane::base
