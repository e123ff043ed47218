// Standard Base64 ("=" padded) for preview pixels.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::base {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict decoding into `out` (replacing its content, reusing its storage):
// canonical "=" padding, no white space, unused bits zero. False when the
// text is not such Base64 or would decode to more than `max_bytes`.
bool base64_decode(std::string_view text, std::size_t max_bytes, std::vector<std::uint8_t>& out);

}  // namespace zorvane::base
