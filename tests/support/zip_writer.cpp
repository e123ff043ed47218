/*
 * Lays out ZIP archives byte by byte in memory, so that a test can make headers and data disagree
 * on purpose. build_zip() walks the entries once, appending local headers with their data to the
 * archive while collecting the directory in a second string, then adds the directory and the end
 * records. Packing goes through zip_compress() to one helper per codec, and numbers pass through
 * the put helpers, which write little-endian. Deflate64 is the exception: there an external 7-Zip
 * process writes the whole archive.
 */
#include "support/zip_writer.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <fstream>
#include <stdexcept>

#include "platform/process.h"

namespace zorvane::testing {
namespace {

// Lowest byte first, as ZIP wants it; the wider helpers build on this one. put32 of 0x04034b50
// gives 50 4b 03 04, which starts with "PK".
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

std::string deflate_raw(const std::string& data) {
  z_stream z{};
  // Negative window bits make zlib leave out its own header and checksum, because ZIP holds the
  // bare deflate stream. deflateBound() sizes the buffer so that a single Z_FINISH call can
  // complete.
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string bzip2(const std::string& data) {
  // Room for the worst case bzip2 documents, 1% plus 600 bytes: 1000 bytes of input get 1610.
  // `len` goes in as the capacity and comes back as the size used.
  std::string out(data.size() + data.size() / 100 + 600, '\0');
  auto len = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()),
                               static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK) {
    throw std::runtime_error("bzip2");
  }
  out.resize(len);
  return out;
}

// Expects an encoder that is already set up and releases it after a successful run, so the caller
// must not use `s` again. All input goes through in one call; if the output does not fit the
// buffer, this throws.
std::string lzma_stream_run(lzma_stream& s, const std::string& data) {
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  s.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  s.avail_in = data.size();
  s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  s.avail_out = out.size();
  if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) throw std::runtime_error("lzma");
  out.resize(s.total_out);
  lzma_end(&s);
  return out;
}

// The ZIP LZMA form: version 16.2, properties size 5, the properties, then
// raw LZMA1 data with an end marker.
std::string lzma_zip(const std::string& data) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  // The filter list must end with LZMA_VLI_UNKNOWN. The same list feeds the properties and the
  // encoder, which keeps the header in step with the data.
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint8_t props[5];
  lzma_properties_encode(filters, props);
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) throw std::runtime_error("lzma");
  // Built from a character list, not a C string, so the final zero byte is kept.
  std::string out = {'\x10', '\x02', '\x05', '\x00'};
  out.append(reinterpret_cast<const char*>(props), 5);
  return out + lzma_stream_run(s, data);
}

std::string xz(const std::string& data) {
  // Unlike the LZMA form, this is a complete .xz stream with its own header and CRC-64 check.
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_easy_encoder(&s, 6, LZMA_CHECK_CRC64) != LZMA_OK) throw std::runtime_error("xz");
  return lzma_stream_run(s, data);
}

std::string zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  // The return value is either the packed size or an error code, so it must be tested before it is
  // used as a length.
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

}  // namespace

std::string zip_compress(std::uint16_t method, const std::string& data) {
  switch (static_cast<zip::Method>(method)) {
    case zip::Method::stored:
      return data;
    case zip::Method::deflate:
      return deflate_raw(data);
    case zip::Method::bzip2:
      return bzip2(data);
    case zip::Method::lzma:
      return lzma_zip(data);
    case zip::Method::xz:
      return xz(data);
    case zip::Method::zstd:
      return zstd(data);
    default:
      throw std::runtime_error("zip_compress: method not packable here");
  }
}

std::string build_zip(const std::vector<ZipEntrySpec>& entries, bool zip64_end) {
  std::string out, central;
  std::vector<std::uint64_t> offsets;
  for (const auto& e : entries) {
    // Ready-made bytes bypass zip_compress(), so an entry may carry a method number that function
    // would throw on.
    const std::string packed = e.compressed ? *e.compressed : zip_compress(e.method, e.data);
    // The CRC covers the unpacked data, whatever the method. For an entry with ready-made bytes it
    // is taken from `data`, unless `crc` is given.
    const std::uint32_t crc = e.crc.value_or(static_cast<std::uint32_t>(::crc32(
        0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
    const std::uint64_t usize = e.uncompressed_size.value_or(e.data.size());
    const bool own_header = !e.reuse_local_header_of;
    // at() throws unless the index names an earlier entry, as this entry's offset is pushed
    // afterwards. Reusing an entry that itself reuses another leads to the same first header.
    const std::uint64_t offset = own_header ? out.size() : offsets.at(*e.reuse_local_header_of);
    offsets.push_back(offset);
    std::uint16_t flags = 0x0800;  // UTF-8 names
    if (e.data_descriptor) flags |= 0x0008;
    if (e.encrypted) flags |= 0x0001;
    // Bit 1 tells an LZMA reader that the data ends with an end marker, which lzma_zip() writes.
    if (e.method == static_cast<std::uint16_t>(zip::Method::lzma)) flags |= 0x0002;
    const std::uint16_t needed = e.zip64 ? 45 : 20;

    std::string local_extra;
    if (e.zip64) {
      // Extra field 1 is ZIP64: 16 bytes for two 8-byte sizes, unpacked first. The directory's
      // copy has 24 bytes, as the offset is added.
      put16(local_extra, 1);
      put16(local_extra, 16);
      put64(local_extra, e.data_descriptor ? 0 : usize);
      put64(local_extra, e.data_descriptor ? 0 : packed.size());
    }
    std::string local;
    put32(local, 0x04034b50);
    put16(local, needed);
    put16(local, flags);
    put16(local, e.method);
    put32(local, 0);  // time, date
    // With a data descriptor the local header holds zeros and the real values follow the data.
    // Under ZIP64 the 32-bit sizes are all ones instead, and the zeros go to the extra field.
    put32(local, e.data_descriptor ? 0 : crc);
    put32(local, e.zip64             ? 0xFFFFFFFFu
                 : e.data_descriptor ? 0
                                     : static_cast<std::uint32_t>(packed.size()));
    put32(local, e.zip64 ? 0xFFFFFFFFu : e.data_descriptor ? 0 : static_cast<std::uint32_t>(usize));
    put16(local, static_cast<std::uint32_t>(e.name.size()));
    put16(local, static_cast<std::uint32_t>(local_extra.size()));
    local += e.name + local_extra + packed;
    if (e.data_descriptor) {
      put32(local, 0x08074b50);
      put32(local, crc);
      if (e.zip64) {
        // Packed size first, the reverse of the order in the extra field.
        put64(local, packed.size());
        put64(local, usize);
      } else {
        put32(local, static_cast<std::uint32_t>(packed.size()));
        put32(local, static_cast<std::uint32_t>(usize));
      }
    }

    // A reusing entry's local part is dropped here, so it adds nothing but its directory entry.
    if (own_header) out += local;

    std::string central_extra;
    if (e.zip64) {
      put16(central_extra, 1);
      put16(central_extra, 24);
      put64(central_extra, usize);
      put64(central_extra, packed.size());
      put64(central_extra, offset);
    }
    put32(central, 0x02014b50);
    // The high byte is the host system, 3 for Unix and 0 for MS-DOS; the low byte is the ZIP
    // version, 3.0 or 2.0.
    put16(central, e.unix_mode ? (3u << 8 | 30) : 20);
    put16(central, needed);
    put16(central, flags);
    put16(central, e.method);
    put32(central, 0);
    put32(central, crc);
    put32(central, e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(packed.size()));
    put32(central, e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(usize));
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, static_cast<std::uint32_t>(central_extra.size()));
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    // Unix modes sit in the upper 16 bits: 0100755 is 0x81ED and is stored as 0x81ED0000.
    put32(central, e.unix_mode ? *e.unix_mode << 16 : 0);
    put32(central, e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(offset));
    central += e.name + central_extra;
  }
  const std::uint64_t directory_offset = out.size();
  out += central;
  if (zip64_end) {
    const std::uint64_t record = out.size();
    put32(out, 0x06064b50);
    // Counts the record's bytes after this field: two versions (4), two disk numbers (8) and four
    // 8-byte values (32) make 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, central.size());
    put64(out, directory_offset);
    // The locator sits right before the ordinary end record and gives the position of the ZIP64
    // record and the number of disks, 1.
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // All ones send the reader to the ZIP64 record for the real value. This depends on `zip64_end`
  // alone, not on the entries' own `zip64`.
  put16(out, zip64_end ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
  put16(out, zip64_end ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
  put32(out, zip64_end ? 0xFFFFFFFFu : static_cast<std::uint32_t>(central.size()));
  put32(out, zip64_end ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directory_offset));
  put16(out, 0);
  return out;
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries,
               bool zip64_end) {
  std::ofstream(path, std::ios::binary) << build_zip(entries, zip64_end);
}

bool deflate64_zip_with_7zip(const std::filesystem::path& folder,
                             const std::filesystem::path& archive) {
  platform::ProcessOptions options;
  options.program = "7zz";
  // 7-Zip runs inside `folder` and packs ".", which makes the names relative to it. A relative
  // `archive` would therefore also be resolved from `folder`.
  options.args = {"a", "-tzip", "-mm=Deflate64", archive.string(), "."};
  options.working_dir = folder;
  options.stdout_mode = platform::Stdio::null;
  options.stderr_mode = platform::Stdio::null;
  auto child = platform::spawn_in_new_job(options);
  if (!child) return false;
  auto status = child->first.wait();
  return status && status->success();
}

}  // namespace zorvane::testing
