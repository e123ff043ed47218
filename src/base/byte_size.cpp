/*
 * Picks the largest unit that the size reaches and formats the quotient.
 */
#include "base/byte_size.h"

#include <fmt/format.h>

namespace zorvane::base {

std::string byte_size_text(std::uint64_t bytes) {
  constexpr double kKib = 1024.0, kMib = kKib * 1024.0, kGib = kMib * 1024.0;
  const auto n = static_cast<double>(bytes);
  // The unit is chosen before rounding, so 1048575 bytes reads "1024.0 KB".
  if (n < kKib) return fmt::format("{} B", bytes);
  if (n < kMib) return fmt::format("{:.1f} KB", n / kKib);
  if (n < kGib) return fmt::format("{:.1f} MB", n / kMib);
  return fmt::format("{:.2f} GB", n / kGib);
}

}  // namespace zorvane::base
