// UTF-8 text: validity (for texts that must travel as JSON strings, such as
// paths, which on Linux are arbitrary bytes), the lossy decoding, Unicode
// white space, tokens and the lower-casing that keyword matching uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::base {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Decodes bytes as UTF-8, replacing each maximal invalid subpart with
// U+FFFD (the usual lossy decoding). The result is valid UTF-8.
std::string lossy_utf8(std::string_view bytes);

// True for the code points of the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// The tokens of `text` separated by runs of Unicode white space, in order.
// REQUIRES: valid UTF-8.
std::vector<std::string_view> split_whitespace_tokens(std::string_view text);

// The same tokens one at a time, without allocating; next() gives an empty
// view at the end.
class TokenCursor {
 public:
  explicit TokenCursor(std::string_view text) : text_(text) {}
  std::string_view next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Lower-cases for keyword matching: ASCII letters, plus the two non-ASCII
// letters whose lower-case forms contain ASCII (KELVIN SIGN and LATIN
// CAPITAL LETTER I WITH DOT ABOVE). Other characters are kept as they are,
// which cannot change whether an ASCII keyword is found.
std::string lower_for_matching(std::string_view text);

// An unsigned 32-bit decimal: an optional leading "+", then digits only.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// The first `count` code points of valid UTF-8 `text`.
std::string_view first_code_points(std::string_view text, std::size_t count);

}  // namespace zorvane::base
