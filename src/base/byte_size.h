// Sizes for people: the one rule the page uses too, so a size reads the
// same in a back-end message and on the screen.
#pragma once

#include <cstdint>
#include <string>

namespace zorvane::base {

// Bytes in B, KB or MB (one decimal) or GB (two decimals), by powers of
// 1024: "512 B", "4.0 KB", "12.5 MB", "2.00 GB".
std::string byte_size_text(std::uint64_t bytes);

}  // namespace zorvane::base
