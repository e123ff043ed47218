// UTF-8 validity, for texts that must travel as JSON strings (paths, which
// on Linux are arbitrary bytes).
#pragma once

#include <string_view>

namespace zorvane::base {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace zorvane::base
