// Text forms of names and paths that come from the file system, where
// nothing guarantees valid UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zorvane::base {

// A path as text for records and messages: every ill-formed UTF-8
// sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Unicode simple lower-casing (ill-formed sequences become U+FFFD first).
std::string utf8_lower(std::string_view text);

}  // namespace zorvane::base
