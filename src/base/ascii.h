// ASCII-only text helpers: lower-casing for names, extensions and keywords
// that are ASCII by definition, and hexadecimal digits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zorvane::base {

inline constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Every ASCII capital replaced by its small letter; other bytes (UTF-8
// sequences included) kept.
std::string ascii_lower(std::string_view text);

// True when `a` and `b` are equal up to ASCII case.
bool ascii_iequals(std::string_view a, std::string_view b);

inline constexpr std::string_view kHexDigits = "0123456789abcdef";

// 0..15 for a hexadecimal digit of either case, -1 otherwise.
inline constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two small hexadecimal digits per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace zorvane::base
