// The three folder settings must be absolute paths: a relative one would
// follow the working folder, and one like "--models" would reach the
// engine's command line as an option.
#pragma once

#include <filesystem>

#include "base/try.h"

namespace zorvane::config {

// "The {models|engines|outputs} folder must be a full path starting with
// \"/\": {value}" for the first of the three that is not absolute.
Status check_folder_settings(const std::filesystem::path& models_dir,
                             const std::filesystem::path& engines_dir,
                             const std::filesystem::path& outputs_dir);

}  // namespace zorvane::config
