/*
 * Copies the input byte by byte, turning each escape into one byte.
 */
#include "platform/percent_decode.h"
#include "base/ascii.h"

namespace zorvane::platform {
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Two characters must follow the percent sign: "%4" has size 2, and 0 + 2 >= 2 fails.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = base::hex_value(s[i + 1]), lo = base::hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace zorvane::platform
