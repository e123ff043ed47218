/*
 * Wraps libsodium's Base64 calls for whole buffers, with both directions using the padded standard
 * alphabet.
 */
#include "engine/base64.h"

#include <sodium.h>

namespace zorvane::engine {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  // ENCODED_LEN counts the NUL too: 3 bytes give 5, and 4 characters remain.
  out.pop_back();  // the terminating NUL written by libsodium
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text,
                                                       std::size_t max_bytes) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Four characters give at most three bytes; a smaller `max_bytes` makes longer data fail in the
  // decoder.
  std::vector<std::uint8_t> out(std::min(max_bytes, text.size() / 4 * 3));
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a foreign character without failing, so `end` must be
  // compared too.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  // Padding leaves spare room: 8 characters ending in "==" reserve 6 bytes but decode to 4.
  out.resize(len);
  return out;
}

}  // namespace zorvane::engine
