/*
 * Scans UTF-8 with plain range checks on the bytes. is_valid_utf8 only answers yes or no, while
 * lossy_utf8 asks valid_sequence_at about each position and copies or replaces what it finds.
 * TokenCursor and first_code_points rely on next_code_point, which does not validate, so their
 * text must already be valid. Both return views into the caller's text, which has to outlive them.
 */
#include "base/utf8.h"

#include <cstdint>

namespace zorvane::base {

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  auto cont = [&](std::size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
  while (i < n) {
    std::uint8_t b = at(i);
    if (b < 0x80) {
      ++i;
    } else if (b >= 0xC2 && b <= 0xDF) {
      if (!cont(i + 1)) return false;
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (!cont(i + 1) || !cont(i + 2)) return false;
      std::uint8_t b1 = at(i + 1);
      // The second byte settles the edge cases: E0 80..9F would be an overlong form of a value
      // below U+0800, and ED A0 80 would be the surrogate U+D800.
      if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 >= 0xA0)) return false;
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return false;
      std::uint8_t b1 = at(i + 1);
      // F0 80..8F would be overlong for a value below U+10000, and F4 90 80 80 would be U+110000,
      // past the last code point.
      if ((b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 >= 0x90)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `i`, or 0 with `bad_len` set to the
// number of bytes of the maximal invalid subpart to replace.
std::size_t valid_sequence_at(std::string_view s, std::size_t i, std::size_t& bad_len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    bad_len = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) break;
    // The narrowed range applies to the second byte only; later bytes may be anything from 80 to
    // BF.
    lo = 0x80, hi = 0xBF;
  }
  if (k > need) return need + 1;
  // Counts the lead and the continuation bytes that fitted. For E2 82 41 the loop stops at k = 2,
  // so E2 82 becomes one U+FFFD and the 41 is looked at again as "A".
  bad_len = k;
  return 0;
}

// Decodes the code point at `i` of valid UTF-8 and advances `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
  // The mask keeps the payload bits of the lead: 1F, 0F or 07 for 1, 2 or 3 extra bytes. E2 82 AC
  // gives 2, then 130, then 8364, which is U+20AC.
  char32_t c = b0 & (0x3F >> extra);
  ++i;
  for (int k = 0; k < extra && i < s.size(); ++k, ++i) {
    c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  }
  return c;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // Only a first guess: one bad byte becomes three, so the result can outgrow it.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = valid_sequence_at(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view TokenCursor::next() {
  std::size_t start = std::string_view::npos;
  while (pos_ < text_.size()) {
    const std::size_t at = pos_;
    const auto b = static_cast<unsigned char>(text_[pos_]);
    const char32_t c = b < 0x80 ? (++pos_, b) : next_code_point(text_, pos_);
    if (is_unicode_space(c)) {
      // pos_ is already past the space that ended the token, while `at` still marks where that
      // space began, so the view leaves it out.
      if (start != std::string_view::npos) return text_.substr(start, at - start);
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  return start == std::string_view::npos ? std::string_view() : text_.substr(start);
}

std::vector<std::string_view> split_whitespace_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  TokenCursor cursor(text);
  for (auto token = cursor.next(); !token.empty(); token = cursor.next()) tokens.push_back(token);
  return tokens;
}

std::string lower_for_matching(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch >= 'A' && ch <= 'Z') {
      out.push_back(static_cast<char>(ch - 'A' + 'a'));
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
      out.push_back('k');
      i += 2;
    } else if (text.substr(i, 2) == "\xC4\xB0") {  // I WITH DOT ABOVE
      out.append("i\xCC\x87");
      i += 1;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : s) {
    const unsigned digit = static_cast<unsigned char>(c) - '0';
    // A character below "0" wraps to a huge unsigned number and fails the first test. The second
    // refuses overflow before it happens: at value 429496729 the digit 5 passes, as 4294967290 /
    // 10 is 429496729, but 6 lowers the bound to 429496728.
    if (digit > 9 || value > (0xFFFFFFFFu - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) next_code_point(text, i);
  return text.substr(0, i);
}

}  // namespace zorvane::base
