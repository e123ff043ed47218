/*
 * Builds a gzip-compressed ustar archive in memory from a list of entries. Each entry becomes a
 * 512-byte header and padded data, two zero blocks end the archive, and the result is compressed
 * in one pass.
 */
#include "support/tar_writer.h"

#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zorvane::testing {
namespace {

void put(std::array<char, 512>& h, std::size_t at, std::size_t len, const std::string& s) {
  std::memcpy(h.data() + at, s.data(), std::min(len, s.size()));
}

void put_octal(std::array<char, 512>& h, std::size_t at, std::size_t len, unsigned long long v) {
  // Writes len - 1 zero-padded digits and leaves the zeroed header's last byte as terminator: 5 in
  // a 12-byte field becomes "00000000005".
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(len - 1), v);
  std::memcpy(h.data() + at, buf, len - 1);
}

void append_entry(std::string& out, const std::string& name, char type, unsigned mode,
                  const std::string& data, const std::string& link) {
  std::array<char, 512> h{};
  put(h, 0, 100, name);
  put_octal(h, 100, 8, mode);
  put_octal(h, 108, 8, 0);
  put_octal(h, 116, 8, 0);
  put_octal(h, 124, 12, data.size());
  put_octal(h, 136, 12, 0);
  h[156] = type;
  put(h, 157, 100, link);
  put(h, 257, 6, std::string("ustar\0", 6));
  put(h, 263, 2, "00");
  // The checksum is summed with its own field read as eight spaces, so this must follow every
  // other field. The six digits and NUL written afterwards leave the eighth byte a space.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  char chk[8];
  std::snprintf(chk, sizeof chk, "%06o", sum);
  std::memcpy(h.data() + 148, chk, 7);
  out.append(h.data(), h.size());
  out += data;
  // Pads to a full block: 700 bytes get 324 zeros, while 512 or 0 get none.
  out.append((512 - data.size() % 512) % 512, '\0');
}

std::string gzip(const std::string& raw) {
  z_stream z{};
  // Adding 16 to the window bits selects a gzip wrapper instead of a zlib one.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, raw.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::string raw;
  for (const TarEntry& e : entries) {
    // A name of exactly 100 bytes fills the field without a terminator. A longer one goes first as
    // the data of a GNU 'L' entry, and the real header carries its first 100 bytes.
    if (e.name.size() > 100) {
      append_entry(raw, "././@LongLink", 'L', 0644, e.name + std::string(1, '\0'), "");
    }
    append_entry(raw, e.name.substr(0, 100), e.type, e.mode, e.data, e.link_target);
  }
  raw.append(1024, '\0');
  return gzip(raw);
}

}  // namespace zorvane::testing
