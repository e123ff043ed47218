// The methods whose codecs come from Debian's libraries: Deflate (zlib),
// BZIP2 (libbz2), LZMA and XZ (liblzma), Zstandard (libzstd). Each pulls
// compressed bytes from the entry's window and fills the caller's buffer;
// memory is the codec's own state and nothing else.

#include <bzlib.h>
#include <fmt/format.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "zip/decoder.h"

namespace zorvane::zip {
namespace {

// A dictionary larger than this is refused: no engine archive needs one,
// and a crafted header must not make us allocate gigabytes.
constexpr std::uint64_t kMaxDictionaryBytes = 1ull << 30;

std::string truncated(const Entry& e) {
  return entry_error(e.name, "the compressed data ends early");
}

class Stored final : public Decoder {
 public:
  // A short count is normal here: one call copies no more than the window holds, so the caller has
  // to ask again for the rest. An empty window gives 0, not an error.
  Result<std::size_t> decode(CompressedInput& in, std::span<std::uint8_t> out) override {
    const auto bytes = ZTRY(in.available());
    const std::size_t n = std::min(bytes.size(), out.size());
    std::copy_n(bytes.data(), n, out.data());
    in.consume(n);
    return n;
  }
};

class ZlibInflate final : public Decoder {
 public:
  explicit ZlibInflate(const Entry& e) : entry_(e) {
    // Negative window bits select raw deflate, the form ZIP uses, without a zlib header or
    // checksum trailer.
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~ZlibInflate() override { inflateEnd(&z_); }

  Result<std::size_t> decode(CompressedInput& in, std::span<std::uint8_t> out) override {
    z_.next_out = out.data();
    z_.avail_out = static_cast<uInt>(out.size());
    while (z_.avail_out > 0 && !ended_) {
      const auto bytes = ZTRY(in.available());
      if (bytes.empty()) return fail(truncated(entry_));
      // Input is handed over afresh on each pass and only the bytes zlib took are consumed: of 100
      // given with 40 left over, 60. Bytes after the end of the stream stay in the window.
      z_.next_in = const_cast<Bytef*>(bytes.data());
      const auto given = static_cast<uInt>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
      z_.avail_in = given;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      in.consume(given - z_.avail_in);
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return fail(entry_error(entry_.name,
                                fmt::format("invalid deflate data ({})", z_.msg ? z_.msg : "?")));
      }
    }
    return out.size() - z_.avail_out;
  }

 private:
  const Entry& entry_;
  // zlib's state points back to this struct, so it must stay at the same address once it is set
  // up.
  z_stream z_{};
  bool ended_ = false;
};

class Bzip2 final : public Decoder {
 public:
  explicit Bzip2(const Entry& e) : entry_(e) {
    if (BZ2_bzDecompressInit(&s_, 0, 0) != BZ_OK) throw std::bad_alloc();
  }
  ~Bzip2() override { BZ2_bzDecompressEnd(&s_); }

  Result<std::size_t> decode(CompressedInput& in, std::span<std::uint8_t> out) override {
    s_.next_out = reinterpret_cast<char*>(out.data());
    s_.avail_out = static_cast<unsigned>(out.size());
    while (s_.avail_out > 0 && !ended_) {
      const auto bytes = ZTRY(in.available());
      if (bytes.empty()) return fail(truncated(entry_));
      const auto given = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
      s_.next_in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
      s_.avail_in = given;
      const int rc = BZ2_bzDecompress(&s_);
      in.consume(given - s_.avail_in);
      if (rc == BZ_STREAM_END) {
        // Decoding stops at the first end of stream; later calls skip the loop and return 0.
        ended_ = true;
      } else if (rc != BZ_OK) {
        return fail(entry_error(entry_.name, fmt::format("invalid bzip2 data (error {})", rc)));
      }
    }
    return out.size() - s_.avail_out;
  }

 private:
  const Entry& entry_;
  bz_stream s_{};
  bool ended_ = false;
};

// LZMA (raw LZMA1 after the ZIP method header) and XZ share liblzma's
// stream type.
class Lzma final : public Decoder {
 public:
  // Only half set up: start_xz or start_lzma1 must succeed before decode. lzma_end accepts the
  // initial stream value, so the object can be destroyed even when neither has run.
  explicit Lzma(const Entry& e) : entry_(e) {}
  ~Lzma() override { lzma_end(&s_); }

  Status start_xz() {
    // The limit is on the decoder's whole memory, so 64 MiB is added to the 1 GiB dictionary for
    // its other state. liblzma applies it on reading the stream's headers, so going over it shows
    // up in decode, not here.
    return check(lzma_stream_decoder(&s_, kMaxDictionaryBytes + (64u << 20), 0));
  }

  // The ZIP LZMA header: version (2 bytes), size of the properties (2
  // bytes, little-endian, 5), then the 5 properties bytes.
  Status start_lzma1(CompressedInput& in) {
    std::uint8_t header[9];
    // Taken byte by byte, as the header may be split over two windows.
    for (auto& byte : header) {
      const auto bytes = ZTRY(in.available());
      if (bytes.empty()) return fail(truncated(entry_));
      byte = bytes[0];
      in.consume(1);
    }
    if (header[2] != 5 || header[3] != 0) {
      return fail(entry_error(entry_.name, "invalid LZMA header"));
    }
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, header + 4, 5) != LZMA_OK) {
      return fail(entry_error(entry_.name, "invalid LZMA properties"));
    }
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    // Nothing can refer further back than the whole entry, so a larger
    // dictionary than that is never needed.
    options->dict_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        options->dict_size, std::max<std::uint64_t>(entry_.uncompressed_size, 4096)));
    // Kept in a variable rather than returned at once, so that both branches reach the free below.
    // With no allocator given, liblzma took the options from malloc.
    Status started;
    // Tested after the cut above: a 64 MiB dictionary becomes 1 MiB for a 1 MiB entry and 4096
    // bytes for a 100-byte one. So a dictionary is refused only when the entry itself is also
    // larger than 1 GiB.
    if (options->dict_size > kMaxDictionaryBytes) {
      started = fail(entry_error(entry_.name, "the LZMA dictionary is too large"));
    } else {
      // The end marker is optional (general-purpose bit 1); the size from the
      // directory ends the stream either way.
      options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
      // The size goes over in two 32-bit halves: 5 GiB gives 1073741824 here and 1 in the high
      // half.
      options->ext_size_low = static_cast<std::uint32_t>(entry_.uncompressed_size);
      options->ext_size_high = static_cast<std::uint32_t>(entry_.uncompressed_size >> 32);
      started = check(lzma_raw_decoder(&s_, filters));
    }
    std::free(options);
    return started;
  }

  Result<std::size_t> decode(CompressedInput& in, std::span<std::uint8_t> out) override {
    s_.next_out = out.data();
    s_.avail_out = out.size();
    while (s_.avail_out > 0 && !ended_) {
      const auto bytes = ZTRY(in.available());
      s_.next_in = bytes.data();
      s_.avail_in = bytes.size();
      const std::size_t before_out = s_.avail_out;
      // liblzma may still hold output when the window is empty, so it is told to finish and the
      // loop goes on for as long as output comes. A pass with neither input nor output means that
      // data is missing.
      const lzma_ret rc = lzma_code(&s_, bytes.empty() ? LZMA_FINISH : LZMA_RUN);
      in.consume(bytes.size() - s_.avail_in);
      if (rc == LZMA_STREAM_END) {
        ended_ = true;
      } else if (rc != LZMA_OK) {
        // Picked out first, because check would call it invalid data rather than data that ends
        // early.
        if (rc == LZMA_BUF_ERROR) return fail(truncated(entry_));
        ZTRY_VOID(check(rc));
        return fail(entry_error(entry_.name, "invalid LZMA or XZ data"));
      } else if (bytes.empty() && s_.avail_out == before_out) {
        return fail(truncated(entry_));
      }
    }
    return out.size() - s_.avail_out;
  }

 private:
  Status check(lzma_ret rc) const {
    switch (rc) {
      case LZMA_OK:
      case LZMA_STREAM_END:
        return {};
      case LZMA_MEM_ERROR:
      case LZMA_MEMLIMIT_ERROR:
        return fail(entry_error(entry_.name, "the data needs more memory than allowed"));
      case LZMA_FORMAT_ERROR:
      case LZMA_OPTIONS_ERROR:
        return fail(entry_error(entry_.name, "unsupported LZMA or XZ options"));
      default:
        return fail(entry_error(entry_.name, "invalid LZMA or XZ data"));
    }
  }

  const Entry& entry_;
  lzma_stream s_ = LZMA_STREAM_INIT;
  bool ended_ = false;
};

class Zstd final : public Decoder {
 public:
  // No window limit is set, so libzstd's default applies and a frame that asks for more fails in
  // decode.
  explicit Zstd(const Entry& e) : entry_(e), d_(ZSTD_createDStream()) {
    if (!d_) throw std::bad_alloc();
  }
  ~Zstd() override { ZSTD_freeDStream(d_); }

  Result<std::size_t> decode(CompressedInput& in, std::span<std::uint8_t> out) override {
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    while (o.pos < o.size) {
      const auto bytes = ZTRY(in.available());
      if (bytes.empty()) {
        // Between frames the stream may simply end.
        if (frame_done_) break;
        return fail(truncated(entry_));
      }
      ZSTD_inBuffer i{bytes.data(), bytes.size(), 0};
      const std::size_t rc = ZSTD_decompressStream(d_, &o, &i);
      in.consume(i.pos);
      if (ZSTD_isError(rc)) {
        return fail(entry_error(entry_.name,
                                fmt::format("invalid Zstandard data ({})", ZSTD_getErrorName(rc))));
      }
      // Zero means that a frame is complete and its output fully handed over. The flag outlives
      // the call, so the input may end there; the first bytes of a further frame clear it again.
      frame_done_ = rc == 0;
    }
    return o.pos;
  }

 private:
  const Entry& entry_;
  ZSTD_DStream* d_;
  bool frame_done_ = false;
};

}  // namespace

// `in` must stand at the first byte of the entry's data, as the LZMA case reads its header from it
// before any decode. The decoders that report errors keep a reference to `entry`, which must
// outlive them.
Result<std::unique_ptr<Decoder>> make_decoder(const Entry& entry, CompressedInput& in) {
  switch (static_cast<Method>(entry.method)) {
    case Method::stored:
      if (entry.compressed_size != entry.uncompressed_size) {
        return fail(entry_error(entry.name, "a stored entry's two sizes differ"));
      }
      return std::make_unique<Stored>();
    case Method::deflate:
      return std::make_unique<ZlibInflate>(entry);
    case Method::deflate64:
      return make_inflater(entry, true);
    case Method::bzip2:
      return std::make_unique<Bzip2>(entry);
    case Method::lzma: {
      auto d = std::make_unique<Lzma>(entry);
      ZTRY_VOID(d->start_lzma1(in));
      return d;
    }
    case Method::xz: {
      auto d = std::make_unique<Lzma>(entry);
      ZTRY_VOID(d->start_xz());
      return d;
    }
    case Method::zstd:
      return std::make_unique<Zstd>(entry);
  }
  return fail(
      entry_error(entry.name, fmt::format("unsupported compression method {}", entry.method)));
}

}  // namespace zorvane::zip
