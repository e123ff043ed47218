#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvane::platform {

// Decodes %XX escapes of a URL path ("+" stays "+"); nullopt on a bad escape.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace zorvane::platform
