// Text forms of names and paths that come from the file
// system, where nothing guarantees valid text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zorvane {

// Every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// A path as text for records and messages, lossily.
inline std::string path_text(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

// Unicode simple lower-casing of valid UTF-8 text (invalid text is first
// made valid with U+FFFD).
std::string utf8_lower(std::string_view text);

}  // namespace zorvane
