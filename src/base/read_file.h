// Whole-file reads: state files, small system files (/proc, /sys, whose
// size reads as 0) and media files alike.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/try.h"

namespace zorvane::base {

// The file's bytes, or the system's text for why they could not be read
// (a folder in its place: "Is a directory").
Result<std::string> read_file(const std::filesystem::path& path);

// The same for a file that must stay within `limit` bytes: one that is
// larger fails with "the file is larger than {limit} bytes", read no
// further than one buffer past the limit.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit);

// The same without the reason: nothing when the file cannot be opened or
// read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace zorvane::base
