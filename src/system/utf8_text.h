// UTF-8 checks for text that comes from the system (device names, paths).
#pragma once

#include <string>
#include <string_view>

namespace zorvane::system {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace zorvane::system
