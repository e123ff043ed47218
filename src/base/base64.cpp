#include "base/base64.h"

#include <array>
#include <cstring>

namespace zorvane::base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Four tables, one per place in a group of four characters, each holding the
// character's six bits already shifted to their place in the 24-bit group;
// a character outside the alphabet sets bit 24 in every table, so one test
// of the or-ed group finds it.
constexpr std::uint32_t kBad = 1u << 24;
constexpr std::array<std::array<std::uint32_t, 256>, 4> kDecode = [] {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (auto& table : t) table.fill(kBad);
  for (std::uint32_t i = 0; i < 64; ++i) {
    const auto c = static_cast<unsigned char>(kAlphabet[i]);
    t[0][c] = i << 18;
    t[1][c] = i << 12;
    t[2][c] = i << 6;
    t[3][c] = i;
  }
  return t;
}();

// Two output characters for every 12-bit value.
constexpr std::array<std::array<char, 2>, 4096> kEncodePairs = [] {
  std::array<std::array<char, 2>, 4096> t{};
  for (std::size_t v = 0; v < 4096; ++v) t[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
  return t;
}();

std::uint32_t group(const unsigned char* in) {
  return kDecode[0][in[0]] | kDecode[1][in[1]] | kDecode[2][in[2]] | kDecode[3][in[3]];
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  const std::size_t size = (bytes.size() + 2) / 3 * 4;
  out.resize_and_overwrite(size, [&](char* o, std::size_t) {
    const std::uint8_t* in = bytes.data();
    const std::uint8_t* const full_end = in + bytes.size() / 3 * 3;
    for (; in < full_end; in += 3, o += 4) {
      const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
      std::memcpy(o, kEncodePairs[v >> 12].data(), 2);
      std::memcpy(o + 2, kEncodePairs[v & 0xFFF].data(), 2);
    }
    if (const std::size_t rest = bytes.size() % 3; rest > 0) {
      const std::uint32_t v =
          (std::uint32_t{in[0]} << 16) | (rest == 2 ? std::uint32_t{in[1]} << 8 : 0);
      o[0] = kAlphabet[v >> 18];
      o[1] = kAlphabet[(v >> 12) & 63];
      o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
      o[3] = '=';
    }
    return size;
  });
  return out;
}

bool base64_decode(std::string_view text, std::size_t max_bytes, std::vector<std::uint8_t>& out) {
  if (text.size() % 4 != 0) return out.clear(), false;
  if (text.empty()) return out.clear(), true;
  const std::size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  const std::size_t size = text.size() / 4 * 3 - pad;
  if (size > max_bytes) return out.clear(), false;
  // Resizing to the size it already has (the next preview frame of the same
  // size) writes nothing; every byte is overwritten below.
  out.resize(size);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t full = text.size() / 4 - (pad ? 1 : 0);
  std::uint8_t* dst = out.data();
  std::uint32_t bad = 0;
  for (std::size_t q = 0; q < full; ++q, in += 4, dst += 3) {
    const std::uint32_t v = group(in);
    bad |= v;
    dst[0] = static_cast<std::uint8_t>(v >> 16);
    dst[1] = static_cast<std::uint8_t>(v >> 8);
    dst[2] = static_cast<std::uint8_t>(v);
  }
  if (bad & kBad) return out.clear(), false;
  if (pad) {
    const std::uint32_t a = kDecode[0][in[0]], b = kDecode[1][in[1]];
    const std::uint32_t c = pad == 1 ? kDecode[2][in[2]] : 0;
    const std::uint32_t v = a | b | c;
    if (v & kBad) return out.clear(), false;
    // Canonical: the bits past the last byte are zero.
    if (pad == 2 ? (v & 0x00F000) != 0 : (v & 0x0000C0) != 0) return out.clear(), false;
    dst[0] = static_cast<std::uint8_t>(v >> 16);
    if (pad == 1) dst[1] = static_cast<std::uint8_t>(v >> 8);
  }
  return true;
}

}  // namespace zorvane::base
