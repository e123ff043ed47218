// The environment an engine run starts with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvane::engine {

// Changes applied to the application's environment, in order: a value sets
// the variable, nothing removes it.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The PATH that puts the folder of `ffmpeg` first, so the engine finds the
// same ffmpeg the application uses; nothing when PATH stays as it is (the
// program is a bare name or a root). Empty entries are never written: on
// this system an empty PATH entry would mean the working folder.
std::optional<std::string> path_with_ffmpeg_first(const std::filesystem::path& ffmpeg,
                                                  const std::optional<std::string>& current_path);

// For a render or upscale run: PELLUM_OVERWRITE=1; with a preview protocol
// ("kitty" or "ansi") NO_COLOR removed and PELLUM_PREVIEW_PROTO set, without
// one NO_COLOR=1; PATH as above when an ffmpeg program is known.
EnvironmentChanges render_environment(const std::optional<std::filesystem::path>& ffmpeg,
                                      const std::optional<std::string>& preview_protocol);

// For the doctor: only the PATH change.
EnvironmentChanges doctor_environment(const std::optional<std::filesystem::path>& ffmpeg);

}  // namespace zorvane::engine
