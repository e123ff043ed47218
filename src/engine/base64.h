// Standard Base64 ("=" padded) for preview pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::engine {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict decoding: canonical padding, no white space, unused bits zero.
// Nothing when the text is not such Base64 or decodes to more than
// `max_bytes`.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text,
                                                       std::size_t max_bytes);

}  // namespace zorvane::engine
