#include "base/trim.h"

#include <cstdint>

namespace zorvane::base {
namespace {

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the UTF-8 sequence starting at `p`, and its code point; 0 when
// the bytes there are not a valid sequence.
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t lead = b(i);
  std::size_t len = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
  if (len == 0 || i + len > s.size()) return 0;
  char32_t c = len == 1   ? lead
               : len == 2 ? (lead & 0x1F)
               : len == 3 ? (lead & 0x0F)
                          : (lead & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b(i + k) & 0x3F);
  }
  out = c;
  return len;
}

// Start of the code point that ends just before `end`, or `end` when none.
std::size_t previous_start(std::string_view s, std::size_t end) {
  std::size_t i = end;
  for (int k = 0; k < 4 && i > 0; ++k) {
    --i;
    if ((static_cast<std::uint8_t>(s[i]) & 0xC0) != 0x80) return i;
  }
  return end;
}

// A byte that is an ASCII character other than white space: text that
// begins and ends with one has nothing to trim.
bool is_plain_ascii(char c) {
  const auto byte = static_cast<std::uint8_t>(c);
  return byte < 0x80 && !is_space(byte);
}

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
  if (text.empty() || (is_plain_ascii(text.front()) && is_plain_ascii(text.back()))) return text;
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    std::size_t len = decode(text, begin, c);
    if (len == 0 || !is_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = previous_start(text, end);
    if (start == end || start < begin) break;
    char32_t c = 0;
    std::size_t len = decode(text, start, c);
    if (len == 0 || start + len != end || !is_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace zorvane::base
