#include "base/base64.h"

#include <array>

namespace zorvane::base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecode = make_decode_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  std::size_t i = 0, o = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[o] = kAlphabet[v >> 18];
    out[o + 1] = kAlphabet[(v >> 12) & 63];
    out[o + 2] = kAlphabet[(v >> 6) & 63];
    out[o + 3] = kAlphabet[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out[o] = kAlphabet[v >> 18];
    out[o + 1] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) out[o + 2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

bool base64_decode(std::string_view text, std::size_t max_bytes, std::vector<std::uint8_t>& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  if (text.empty()) return true;
  const std::size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  const std::size_t size = text.size() / 4 * 3 - pad;
  if (size > max_bytes) return false;
  out.resize(size);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t full = text.size() / 4 - (pad ? 1 : 0);
  std::uint8_t* dst = out.data();
  for (std::size_t q = 0; q < full; ++q, in += 4, dst += 3) {
    const std::uint32_t a = kDecode[in[0]], b = kDecode[in[1]], c = kDecode[in[2]],
                        d = kDecode[in[3]];
    if ((a | b | c | d) & 0xC0) return false;  // kInvalid has these bits set
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    dst[0] = static_cast<std::uint8_t>(v >> 16);
    dst[1] = static_cast<std::uint8_t>(v >> 8);
    dst[2] = static_cast<std::uint8_t>(v);
  }
  if (pad) {
    const std::uint32_t a = kDecode[in[0]], b = kDecode[in[1]];
    const std::uint32_t c = pad == 1 ? kDecode[in[2]] : 0;
    if (((a | b | c) & 0xC0) != 0) return false;
    // Canonical: the bits past the last byte are zero.
    if (pad == 2 ? (b & 0x0F) != 0 : (c & 0x03) != 0) return false;
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6);
    dst[0] = static_cast<std::uint8_t>(v >> 16);
    if (pad == 1) dst[1] = static_cast<std::uint8_t>(v >> 8);
  }
  return true;
}

}  // namespace zorvane::base
