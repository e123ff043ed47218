/*
 * Cleans and lowercases text that may not be valid UTF-8. Both public functions run transcode,
 * which decodes one code point at a time, maps it and encodes it again, with U+FFFD in place of
 * bytes that do not decode.
 */
#include "lib/path_text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <optional>

namespace zorvane {
namespace {

// Decodes one scalar value at `pos`; nothing for an ill-formed sequence
// (overlong forms, surrogates and values past U+10FFFF included).
std::optional<char32_t> decode(std::string_view s, std::size_t& pos) {
  // Needs `pos` below s.size(). `pos` moves only on success, so the caller decides how far to skip
  // after a failure.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  std::size_t len;
  char32_t cp;
  if (b0 < 0x80) {
    ++pos;
    return b0;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    // Lead bytes C0 and C1 are left out because they could only start overlong forms.
    len = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  if (pos + len > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The lead byte alone does not rule out overlong forms: E0 80 80 decodes to 0, below 0x800, and
  // is refused here.
  if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return std::nullopt;
  }
  pos += len;
  return cp;
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

template <class Map>
std::string transcode(std::string_view s, Map&& map) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (auto cp = decode(s, pos)) {
      encode(map(*cp), out);
    } else {
      encode(0xFFFD, out);
      // Skips a single byte, so decoding resumes at the next one: E2 82 41 becomes two U+FFFD and
      // then "A".
      ++pos;
    }
  }
  return out;
}

locale_t utf8_locale() {
  // Created once on first use and kept for the life of the process; it is 0 if the locale cannot
  // be had.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

std::string lossy_utf8(std::string_view text) {
  return transcode(text, [](char32_t cp) { return cp; });
}

std::string utf8_lower(std::string_view text) {
  const locale_t loc = utf8_locale();
  return transcode(text, [loc](char32_t cp) -> char32_t {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    // Without the locale only ASCII letters are lowered.
    if (loc == static_cast<locale_t>(0)) return cp;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
  });
}

}  // namespace zorvane
