// The files a render names (audio, references, first and last frame,
// LoRAs), checked when the job is submitted and again when its run starts,
// with the same texts: a file deleted while its job waited in the queue
// fails the job instead of reaching the engine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/try.h"

namespace zorvane::queue {

struct JobInputFiles {
  const std::optional<std::string>& audio_file;
  const std::vector<std::string>& refs;
  const std::optional<std::string>& first_frame;
  const std::optional<std::string>& last_frame;
  const std::vector<std::string>& loras;
};

// Each named file (trimmed; blank ones are not named) must be a regular
// file, LoRAs in `models_dir`/"loras" unless given as an absolute path;
// a character-swap LoRA is left to the render rules, which find it by name
// wherever it points. No name may begin with "-" (it would read as an
// engine option) or hold a NUL byte. Texts: "Audio file not found: {}",
// "Reference file not found: {}", "First frame image not found: {}",
// "Last frame image not found: {}", "LoRA file not found: {}".
Status check_job_input_files(const JobInputFiles& files, const std::filesystem::path& models_dir);

// "The {what} path contains a NUL byte" when `path` holds one: the system
// would read only the text before it.
Status refuse_nul_in_path(std::string_view what, std::string_view path);

// A value that reaches the engine as the argument after a flag must not
// read as a flag itself: "The {what} must not begin with \"-\": {value}".
Status refuse_option_like(std::string_view what, const std::optional<std::string>& value);

}  // namespace zorvane::queue
