// Raw Deflate and Deflate64 ("enhanced deflate", ZIP method 9) decoding.
// zlib has no Deflate64, so this is our own. Deflate64 is Deflate with a
// 64 KiB window, length code 285 carrying 16 extra bits (lengths 3 to
// 65538) and distance codes 30 and 31 (up to 65536 back).
//
// The decoder suspends only between symbols or inside a match copy, so the
// caller's buffer may be of any size; compressed input is pulled as needed.
// Codes of up to 10 bits decode by one table look-up, longer ones bit by
// bit from the canonical counts.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "zip/decoder.h"

namespace zorvane::zip {
namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kFastBits = 10;
constexpr std::uint32_t kWindowSize = 1u << 16;
constexpr std::uint32_t kWindowMask = kWindowSize - 1;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                         4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                         10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code. `fast` maps the next kFastBits input bits
// (least significant first) to symbol << 4 | length; 0 sends the decoder
// to the bit-by-bit path.
struct Huffman {
  std::array<std::uint16_t, 1u << kFastBits> fast{};
  std::array<std::uint16_t, kMaxCodeBits + 1> count{};
  std::array<std::uint16_t, 320> symbols{};

  // False when the lengths over-subscribe the code space. Incomplete codes
  // are accepted; their unused codes fail when met.
  bool build(const std::uint8_t* lengths, unsigned n) {
    count.fill(0);
    for (unsigned i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) return false;
    }
    std::array<std::uint16_t, kMaxCodeBits + 2> offset{};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) offset[len + 1] = offset[len] + count[len];
    for (unsigned sym = 0; sym < n; ++sym) {
      if (lengths[sym]) symbols[offset[lengths[sym]]++] = static_cast<std::uint16_t>(sym);
    }
    fast.fill(0);
    unsigned code = 0, k = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len, code <<= 1) {
      for (unsigned j = 0; j < count[len]; ++j, ++code, ++k) {
        if (len > kFastBits) continue;
        unsigned reversed = 0;
        for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
        for (unsigned r = reversed; r < (1u << kFastBits); r += 1u << len) {
          fast[r] = static_cast<std::uint16_t>(symbols[k] << 4 | len);
        }
      }
    }
    return true;
  }
};

class Inflater final : public Decoder {
 public:
  Inflater(const Entry& entry, bool deflate64)
      : entry_(entry), deflate64_(deflate64), window_(kWindowSize) {}

  Result<std::size_t> decode(CompressedInput& in, std::span<std::uint8_t> out) override {
    std::size_t o = 0;
    while (o < out.size()) {
      if (copy_left_ > 0) {
        const auto n =
            static_cast<std::uint32_t>(std::min<std::size_t>(copy_left_, out.size() - o));
        for (std::uint32_t i = 0; i < n; ++i)
          put(out[o++], window_[(total_ - copy_distance_) & kWindowMask]);
        copy_left_ -= n;
        continue;
      }
      switch (state_) {
        case State::done:
          return o;
        case State::block_header:
          if (final_block_) {
            state_ = State::done;
          } else {
            ZTRY_VOID(read_block_header(in));
          }
          break;
        case State::stored:
          if (stored_left_ == 0) {
            state_ = State::block_header;
          } else {
            o += ZTRY(copy_stored(in, out.subspan(o)));
          }
          break;
        case State::huffman: {
          const unsigned sym = ZTRY(decode_symbol(in, literals_));
          if (sym < 256) {
            put(out[o++], static_cast<std::uint8_t>(sym));
          } else if (sym == 256) {
            state_ = State::block_header;
          } else {
            ZTRY_VOID(start_match(in, sym));
          }
          ZTRY_VOID(check_overrun());
          break;
        }
      }
    }
    return o;
  }

 private:
  enum class State { block_header, stored, huffman, done };

  std::string invalid(std::string_view what) const {
    return entry_error(entry_.name, fmt::format("invalid {} data ({})",
                                                deflate64_ ? "Deflate64" : "deflate", what));
  }

  void put(std::uint8_t& slot, std::uint8_t byte) {
    slot = byte;
    window_[total_ & kWindowMask] = byte;
    ++total_;
  }

  // Makes at least n (at most 57) bits available. Past the end of the
  // compressed data zero bits are supplied so that the last short code can
  // be looked up in the table; check_overrun() fails once any of them is
  // actually used.
  Status ensure(CompressedInput& in, unsigned n) {
    while (bit_count_ < n) {
      if (!input_ended_) {
        const auto bytes = ZTRY(in.available());
        if (!bytes.empty()) {
          std::size_t used = 0;
          while (bit_count_ <= 56 && used < bytes.size()) {
            bits_ |= static_cast<std::uint64_t>(bytes[used++]) << bit_count_;
            bit_count_ += 8;
          }
          in.consume(used);
          continue;
        }
        input_ended_ = true;
      }
      bit_count_ += 8;
      padding_bits_ += 8;
    }
    return {};
  }

  std::string truncated() const {
    return entry_error(entry_.name, "the compressed data ends early");
  }

  Status check_overrun() const {
    if (bit_count_ < padding_bits_) return fail(truncated());
    return {};
  }

  void drop(unsigned n) {
    bits_ >>= n;
    bit_count_ -= n;
  }

  Result<std::uint32_t> take(CompressedInput& in, unsigned n) {
    ZTRY_VOID(ensure(in, n));
    const auto value = static_cast<std::uint32_t>(bits_ & ((1ull << n) - 1));
    drop(n);
    ZTRY_VOID(check_overrun());
    return value;
  }

  Result<unsigned> decode_symbol(CompressedInput& in, const Huffman& h) {
    ZTRY_VOID(ensure(in, kMaxCodeBits));
    const std::uint16_t hit = h.fast[bits_ & ((1u << kFastBits) - 1)];
    if (hit != 0) {
      drop(hit & 15u);
      return hit >> 4;
    }
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      code |= static_cast<int>(bits_ & 1u);
      drop(1);
      const int count = h.count[len];
      if (code - first < count) return h.symbols[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return fail(invalid("unused Huffman code"));
  }

  Status read_block_header(CompressedInput& in) {
    final_block_ = ZTRY(take(in, 1)) == 1;
    switch (ZTRY(take(in, 2))) {
      case 0: {
        drop(bit_count_ & 7u);
        const std::uint32_t len = ZTRY(take(in, 16));
        const std::uint32_t nlen = ZTRY(take(in, 16));
        if ((len ^ 0xFFFFu) != nlen) return fail(invalid("stored block length"));
        stored_left_ = len;
        state_ = State::stored;
        return {};
      }
      case 1:
        use_fixed_codes();
        state_ = State::huffman;
        return {};
      case 2:
        ZTRY_VOID(read_dynamic_codes(in));
        state_ = State::huffman;
        return {};
      default:
        return fail(invalid("block type"));
    }
  }

  void use_fixed_codes() {
    std::array<std::uint8_t, 320> lengths{};
    std::fill_n(lengths.begin(), 144, 8);
    std::fill_n(lengths.begin() + 144, 112, 9);
    std::fill_n(lengths.begin() + 256, 24, 7);
    std::fill_n(lengths.begin() + 280, 8, 8);
    literals_.build(lengths.data(), 288);
    std::fill_n(lengths.begin(), 32, 5);
    distances_.build(lengths.data(), 32);
  }

  Status read_dynamic_codes(CompressedInput& in) {
    const unsigned nlit = ZTRY(take(in, 5)) + 257;
    const unsigned ndist = ZTRY(take(in, 5)) + 1;
    const unsigned ncode = ZTRY(take(in, 4)) + 4;
    if (nlit > 286 || ndist > (deflate64_ ? 32u : 30u)) return fail(invalid("code counts"));
    std::array<std::uint8_t, 19> code_lengths{};
    for (unsigned i = 0; i < ncode; ++i) {
      code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(ZTRY(take(in, 3)));
    }
    Huffman lengths_code;
    if (!lengths_code.build(code_lengths.data(), 19)) return fail(invalid("code lengths code"));

    std::array<std::uint8_t, 320> lengths{};
    for (unsigned i = 0; i < nlit + ndist;) {
      const unsigned sym = ZTRY(decode_symbol(in, lengths_code));
      ZTRY_VOID(check_overrun());
      if (sym < 16) {
        lengths[i++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      std::uint8_t value = 0;
      unsigned repeat;
      if (sym == 16) {
        if (i == 0) return fail(invalid("repeat with no previous length"));
        value = lengths[i - 1];
        repeat = 3 + ZTRY(take(in, 2));
      } else if (sym == 17) {
        repeat = 3 + ZTRY(take(in, 3));
      } else {
        repeat = 11 + ZTRY(take(in, 7));
      }
      if (i + repeat > nlit + ndist) return fail(invalid("too many code lengths"));
      std::fill_n(lengths.begin() + i, repeat, value);
      i += repeat;
    }
    if (lengths[256] == 0) return fail(invalid("no end-of-block code"));
    if (!literals_.build(lengths.data(), nlit)) return fail(invalid("literal/length code"));
    if (!distances_.build(lengths.data() + nlit, ndist)) return fail(invalid("distance code"));
    return {};
  }

  Status start_match(CompressedInput& in, unsigned sym) {
    const unsigned index = sym - 257;
    if (index >= kLengthBase.size()) return fail(invalid("length code"));
    std::uint32_t length;
    if (index == 28 && deflate64_) {
      length = 3 + ZTRY(take(in, 16));
    } else {
      length = kLengthBase[index] + ZTRY(take(in, kLengthExtra[index]));
    }
    const unsigned dsym = ZTRY(decode_symbol(in, distances_));
    if (dsym >= (deflate64_ ? 32u : 30u)) return fail(invalid("distance code"));
    const std::uint32_t distance = kDistanceBase[dsym] + ZTRY(take(in, kDistanceExtra[dsym]));
    if (distance > total_) return fail(invalid("distance before the start"));
    copy_left_ = length;
    copy_distance_ = distance;
    return {};
  }

  // Stored bytes come first from whole bytes left in the bit buffer, then
  // straight from the input.
  Result<std::size_t> copy_stored(CompressedInput& in, std::span<std::uint8_t> out) {
    std::size_t o = 0;
    while (o < out.size() && stored_left_ > 0 && bit_count_ >= 8) {
      if (bit_count_ - 8 < padding_bits_) return fail(truncated());
      put(out[o++], static_cast<std::uint8_t>(bits_ & 0xFFu));
      drop(8);
      --stored_left_;
    }
    while (o < out.size() && stored_left_ > 0) {
      const auto bytes = ZTRY(in.available());
      if (bytes.empty()) return fail(truncated());
      const std::size_t n = std::min({bytes.size(), out.size() - o, std::size_t{stored_left_}});
      for (std::size_t i = 0; i < n; ++i) put(out[o++], bytes[i]);
      in.consume(n);
      stored_left_ -= static_cast<std::uint32_t>(n);
    }
    return o;
  }

  const Entry& entry_;
  const bool deflate64_;
  std::vector<std::uint8_t> window_;
  std::uint64_t total_ = 0;
  State state_ = State::block_header;
  bool final_block_ = false;
  std::uint32_t stored_left_ = 0;
  std::uint32_t copy_left_ = 0;
  std::uint32_t copy_distance_ = 0;
  Huffman literals_;
  Huffman distances_;
  std::uint64_t bits_ = 0;
  unsigned bit_count_ = 0;
  unsigned padding_bits_ = 0;
  bool input_ended_ = false;
};

}  // namespace

std::unique_ptr<Decoder> make_inflater(const Entry& entry, bool deflate64) {
  return std::make_unique<Inflater>(entry, deflate64);
}

}  // namespace zorvane::zip
