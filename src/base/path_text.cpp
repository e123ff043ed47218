/*
 * Turns file-system bytes into valid UTF-8 text and lower-cases it one code point at a time.
 * utf8_lower repairs the text first, then decodes, maps and re-encodes each code point.
 */
#include "base/path_text.h"

#include <locale.h>
#include <wctype.h>

#include "base/utf8.h"

namespace zorvane::base {
namespace {

// REQUIRES: valid UTF-8 at `pos`.
char32_t decode(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  // The lead byte alone gives the length. C3 A9 has length 2 and yields (3 << 6) | 0x29 = 0xE9.
  const std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < len; ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  pos += len;
  return cp;
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
    return;
  }
  const int len = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  // The lead byte takes the top bits and each following byte six more: 0xE9 gives 0xC0 | 3 = C3,
  // then 0x80 | 0x29 = A9.
  out += static_cast<char>(kLead[len] | (cp >> (6 * (len - 1))));
  for (int i = len - 2; i >= 0; --i) out += static_cast<char>(0x80 | ((cp >> (6 * i)) & 0x3F));
}

// Created once and kept for the life of the process. newlocale gives 0 when the locale is
// unavailable, and utf8_lower then leaves non-ASCII characters as they are.
locale_t utf8_locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return base::lossy_utf8(path.native()); }

std::string utf8_lower(std::string_view text) {
  // The repair must come first, because decode trusts the lead byte and would otherwise read past
  // a cut-off sequence.
  const std::string valid = base::lossy_utf8(text);
  const locale_t loc = utf8_locale();
  std::string out;
  out.reserve(valid.size());
  for (std::size_t pos = 0; pos < valid.size();) {
    char32_t cp = decode(valid, pos);
    if (cp < 0x80) {
      if (cp >= 'A' && cp <= 'Z') cp += 32;
    } else if (loc != static_cast<locale_t>(0)) {
      cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
    }
    encode(cp, out);
  }
  return out;
}

}  // namespace zorvane::base
