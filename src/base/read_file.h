// Whole-file reads: state files, small system files (/proc, /sys, whose
// size reads as 0) and media files alike.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/try.h"

namespace zorvane::base {

// The file's bytes, or the system's text for why they could not be read
// (a folder in its place: "Is a directory").
Result<std::string> read_file(const std::filesystem::path& path);

// The same without the reason: nothing when the file cannot be opened or
// read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace zorvane::base
