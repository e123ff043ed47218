// The three folder settings must be absolute paths: a relative one would
// follow the working folder, and one like "--models" would reach the
// engine's command line as an option. Nor may one be the root or lie in the
// kernel's pseudo file systems, whose files the studio would then lend to
// the page and write into.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/try.h"

namespace zorvane::config {

// "The {name} folder must be a full path starting with \"/\": {value}", or
// "The {name} folder cannot be the root folder or lie in /proc, /sys, /dev
// or /run: {value}"; of the outputs folder also "The outputs folder cannot
// lie in /etc, /usr, /bin, /sbin, /lib or /boot: {value}".
Status check_studio_folder(std::string_view name, const std::filesystem::path& folder);

// check_studio_folder for "models", "engines" and "outputs": the first
// failure.
Status check_folder_settings(const std::filesystem::path& models_dir,
                             const std::filesystem::path& engines_dir,
                             const std::filesystem::path& outputs_dir);

}  // namespace zorvane::config
