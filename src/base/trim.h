// Trimming of white space at both ends of UTF-8 text, with the Unicode
// definition of white space (U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), the rule
// the program uses for tokens, keys, folders and prompts typed by users.
#pragma once

#include <string_view>

namespace zorvane::base {

// The part of `text` without leading and trailing white space. Invalid
// UTF-8 is never trimmed away.
std::string_view trim_whitespace(std::string_view text);

// True when `text` is empty or white space only.
inline bool is_blank(std::string_view text) { return trim_whitespace(text).empty(); }

}  // namespace zorvane::base
