// Whole-file reads of state files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zorvane::base {

// The file's bytes; nothing when it cannot be opened or read (a folder in
// its place included).
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace zorvane::base
