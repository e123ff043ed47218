// Decompressors of ZIP entry data, one per method, behind one interface.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/try.h"
#include "zip/compressed_input.h"
#include "zip/entry.h"

namespace zorvane::zip {

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Writes up to out.size() bytes (out is never empty) and says how many;
  // 0 only once the compressed stream has ended. Compressed data that ends
  // inside the stream, or is not valid, fails with an entry error.
  virtual Result<std::size_t> decode(CompressedInput& in, std::span<std::uint8_t> out) = 0;
};

// REQUIRES: entry.method_supported(). May read a method header (LZMA)
// from `in`.
Result<std::unique_ptr<Decoder>> make_decoder(const Entry& entry, CompressedInput& in);

// The raw Deflate and Deflate64 decoder of our own (deflate64.cpp).
std::unique_ptr<Decoder> make_inflater(const Entry& entry, bool deflate64);

}  // namespace zorvane::zip
