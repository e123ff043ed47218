/*
 * Builds archives in a temporary folder, reads them back through the zip reader and compares
 * contents, sizes and error texts. The usual path is sample_payload for the data, the zip_writer
 * helpers or 7-Zip for the archive, then open_zip for the directory and read_all for one entry's
 * bytes. One test leaves the archive layer out and drives the inflater on a bare stream. Failures
 * are expected at different stages: opening reports a missing file, reading the directory reports
 * a broken structure, and read_all reports a damaged entry.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "zip/compressed_input.h"
#include "zip/decoder.h"
#include "zip/zip_archive.h"

namespace zorvane::zip {
namespace {

using testing::TempDir;
using testing::ZipEntrySpec;

constexpr std::uint16_t m(Method method) { return static_cast<std::uint16_t>(method); }

// Text with long repeats (some further back than 32 KiB), long runs and
// incompressible stretches, so that every code path of a codec is taken.
std::string sample_payload(std::size_t size, unsigned seed = 7) {
  // A fixed seed makes the payload repeat from run to run, so a failing test can be run again on
  // the same bytes.
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    switch (rng() % 4) {
      case 0:
        out.append(1 + rng() % 70000, static_cast<char>('a' + rng() % 3));
        break;
      case 1:
        // The copy starts 33000 to 48999 bytes back, so 50000 bytes must exist or the subtraction
        // would wrap below zero. A shorter payload falls through to the random block instead. At
        // most 3199 bytes are copied, so the source range ends before the end of the text.
        if (out.size() > 50000) {
          const std::size_t from = out.size() - 33000 - rng() % 16000;
          out.append(out.substr(from, 200 + rng() % 3000));
          break;
        }
        [[fallthrough]];
      default:
        for (int i = 0; i < 4000; ++i) out.push_back(static_cast<char>(rng()));
    }
  }
  // The last block usually overshoots the requested size; the cut makes the length exact.
  out.resize(size);
  return out;
}

struct Opened {
  ZipArchive archive;
  std::vector<Entry> entries;
};

// Uses EXPECT_ because the ASSERT_ macros return without a value, which a function returning
// Opened cannot do. A directory that fails to read gives an empty entry list, so the callers'
// ASSERT_EQ on the entry count stops the test before it indexes entries.
Opened open_zip(const std::filesystem::path& path) {
  auto archive = ZipArchive::open(path);
  EXPECT_TRUE(archive) << archive.error();
  auto entries = archive->read_directory();
  EXPECT_TRUE(entries) << entries.error();
  return {std::move(*archive), entries ? *entries : std::vector<Entry>{}};
}

// Reads until a call returns 0 bytes, which marks the end of the entry. ZTRY hands an error from
// opening or from a later read to the caller, and the bytes gathered so far are dropped. The
// buffer size sets how much output one read may return, so tests can make the decoder pause at
// different places.
Result<std::string> read_all(const ZipArchive& archive, const Entry& entry,
                             std::size_t buffer = 4099) {
  auto reader = ZTRY(archive.open_entry(entry));
  std::string out;
  std::vector<std::uint8_t> chunk(buffer);
  while (true) {
    const std::size_t n = ZTRY(reader.read(chunk));
    if (n == 0) return out;
    out.append(reinterpret_cast<const char*>(chunk.data()), n);
  }
}

TEST(ZipReader, UnpacksEveryMethodWithItsCrcChecked) {
  TempDir dir;
  const std::string payload = sample_payload(400000);
  const std::vector<std::uint16_t> methods = {m(Method::stored), m(Method::deflate),
                                              m(Method::bzip2),  m(Method::lzma),
                                              m(Method::xz),     m(Method::zstd)};
  std::vector<ZipEntrySpec> specs;
  for (auto method : methods) {
    specs.push_back({.name = "m" + std::to_string(method), .data = payload, .method = method});
  }
  // An empty entry still goes through the deflate path; read_all must get 0 from its first read
  // and return an empty string.
  specs.push_back({.name = "empty", .data = "", .method = m(Method::deflate)});
  testing::write_zip(dir.path() / "all.zip", specs);

  auto zip = open_zip(dir.path() / "all.zip");
  ASSERT_EQ(zip.entries.size(), specs.size());
  // Compares by index, so the directory has to list the entries in the order they were written.
  for (std::size_t i = 0; i < specs.size(); ++i) {
    SCOPED_TRACE(zip.entries[i].name);
    EXPECT_EQ(zip.entries[i].method, specs[i].method);
    auto data = read_all(zip.archive, zip.entries[i]);
    ASSERT_TRUE(data) << data.error();
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two 400000-byte strings.
    EXPECT_TRUE(*data == specs[i].data);
  }
}

TEST(ZipReader, UnpacksDeflate64FromSevenZip) {
  TempDir dir;
  // Long runs make 7-Zip use Deflate64's long lengths; repeats further back
  // than 32 KiB its long distances.
  const std::string big = sample_payload(1 << 20, 11);
  testing::write_test_file(dir.path() / "in" / "big.bin", big);
  testing::write_test_file(dir.path() / "in" / "zeros.bin", std::string(300000, '\0'));
  testing::write_test_file(dir.path() / "in" / "small.txt", std::string(40, 'x') + "y");
  // Without 7-Zip the test fails here; it is not skipped.
  ASSERT_TRUE(testing::deflate64_zip_with_7zip(dir.path() / "in", dir.path() / "d64.zip"))
      << "7-Zip (7zz) is needed for this test";

  auto zip = open_zip(dir.path() / "d64.zip");
  ASSERT_EQ(zip.entries.size(), 3u);
  for (const auto& entry : zip.entries) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.method, m(Method::deflate64));
    // One byte at a time forces the decoder to stop and resume in the middle of a match; 1 << 20
    // is as large as big.bin, the largest file.
    for (std::size_t buffer : {1u, 777u, 1u << 20}) {
      // Leaves out the slow one-byte pass for big.bin (1048576 bytes) but keeps it for zeros.bin
      // (300000) and small.txt (41).
      if (buffer == 1 && entry.uncompressed_size > 400000) continue;
      auto data = read_all(zip.archive, entry, buffer);
      ASSERT_TRUE(data) << data.error();
      // Looks the expected bytes up by entry name, so the order in which 7-Zip stores the files
      // does not matter.
      EXPECT_TRUE(*data == testing::read_test_file(dir.path() / "in" / entry.name));
    }
  }
}

// Our inflater also decodes plain Deflate; checking it against zlib's
// encoder covers the block types and codes Deflate64 shares with it.
TEST(ZipReader, OwnInflaterMatchesZlibOnDeflateData) {
  TempDir dir;
  for (unsigned seed : {1u, 2u, 3u}) {
    // Seed and length change together: 301234, 302468 and 303702 bytes.
    const std::string payload = sample_payload(300000 + seed * 1234, seed);
    const std::string packed = testing::zip_compress(m(Method::deflate), payload);
    // The file holds the bare compressed stream with no zip headers, which is why the input below
    // starts at offset 0 and spans packed.size() bytes.
    testing::write_test_file(dir.path() / "raw", packed);
    const int fd = ::open((dir.path() / "raw").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Entry entry{.name = "raw", .method = m(Method::deflate)};
    CompressedInput in(fd, 0, packed.size(), "raw", 1000);
    auto inflater = make_inflater(entry, false);
    std::string out;
    // Deflate matches may reach 32 KiB back, far beyond this 3000-byte chunk, so the inflater must
    // keep its own history between calls.
    std::vector<std::uint8_t> chunk(3000);
    while (true) {
      auto n = inflater->decode(in, chunk);
      ASSERT_TRUE(n) << n.error();
      if (*n == 0) break;
      out.append(reinterpret_cast<const char*>(chunk.data()), *n);
    }
    ::close(fd);
    EXPECT_TRUE(out == payload) << "seed " << seed;
  }
}

TEST(ZipReader, ReadsZip64RecordsAndDataDescriptors) {
  TempDir dir;
  const std::string payload = sample_payload(100000);
  // Covers Zip64 fields alone, a data descriptor alone, and both on one entry, all under a Zip64
  // end record.
  testing::write_zip(
      dir.path() / "z64.zip",
      {{.name = "a", .data = payload, .method = m(Method::deflate), .zip64 = true},
       {.name = "b", .data = payload, .method = m(Method::zstd), .data_descriptor = true},
       {.name = "c", .data = "tail", .data_descriptor = true, .zip64 = true}},
      /*zip64_end=*/true);
  auto zip = open_zip(dir.path() / "z64.zip");
  ASSERT_EQ(zip.entries.size(), 3u);
  EXPECT_EQ(zip.entries[0].uncompressed_size, payload.size());
  // The entry names no method and its compressed size must equal the length of "tail", so it is
  // expected to be stored as is.
  EXPECT_EQ(zip.entries[2].compressed_size, 4u);
  // A wrong byte in a or b would surface as an error from the CRC check, so a successful read is
  // enough here.
  for (const auto& entry : zip.entries) {
    auto data = read_all(zip.archive, entry);
    ASSERT_TRUE(data) << entry.name << ": " << data.error();
  }
  EXPECT_EQ(*read_all(zip.archive, zip.entries[2]), "tail");
}

TEST(ZipReader, DamagedEntriesFailWithATextNamingThem) {
  TempDir dir;
  const std::string payload = sample_payload(50000);
  std::string cut = testing::zip_compress(m(Method::deflate), payload);
  cut.resize(cut.size() / 2);
  std::string cut_d64 = cut;  // not valid Deflate64 either
  // The spec overrides one property of an otherwise normal entry, and error is the start of the
  // expected message, not necessarily all of it.
  struct Case {
    ZipEntrySpec spec;
    std::string error;
  };
  // The cut64 case fixes only the prefix, as the text depends on where the Deflate64 decoder gives
  // up. In the short case three bytes of data are recorded as 10, so the stream ends cleanly but
  // too soon.
  const std::vector<Case> cases = {
      {{.name = "crc", .data = payload, .method = m(Method::zstd), .crc = 1234},
       "Zip entry crc: CRC-32 mismatch"},
      {{.name = "cut", .data = payload, .method = m(Method::deflate), .compressed = cut},
       "Zip entry cut: the compressed data ends early"},
      {{.name = "cut64", .data = payload, .method = m(Method::deflate64), .compressed = cut_d64},
       "Zip entry cut64: "},
      {{.name = "short", .data = "abc", .method = m(Method::xz), .uncompressed_size = 10},
       "Zip entry short: the data is shorter than recorded"},
      {{.name = "secret", .data = payload, .encrypted = true},
       "Zip entry secret: is password-protected, and encrypted archives cannot be unpacked"},
      {{.name = "ppmd", .data = payload, .method = 98, .compressed = "xx"},
       "Zip entry ppmd: uses compression method 98, which cannot be unpacked"},
      {{.name = "junk", .data = payload, .method = m(Method::bzip2), .compressed = "not bzip2"},
       "Zip entry junk: invalid bzip2 data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec.name);
    testing::write_zip(dir.path() / "bad.zip", {c.spec});
    auto zip = open_zip(dir.path() / "bad.zip");
    // The directory must still read; the damage may show only when the entry is opened or
    // unpacked, and read_all covers both.
    ASSERT_EQ(zip.entries.size(), 1u);
    auto data = read_all(zip.archive, zip.entries[0]);
    ASSERT_FALSE(data);
    EXPECT_TRUE(data.error().starts_with(c.error)) << data.error();
  }
}

// A directory of several megabytes, so its headers and names straddle
// every boundary of the reader's window; then the same directory cut short
// inside its last header.
TEST(ZipReader, ReadsADirectoryLongerThanItsReadWindow) {
  TempDir dir;
  std::vector<testing::ZipEntrySpec> specs;
  for (int i = 0; i < 30000; ++i) {
    // The run of 0 to 96 x characters varies the header lengths, so window boundaries fall at
    // different places within them. i / 100 and i % 100 together keep each name unique.
    specs.push_back({.name = fmt::format("python/site-packages/package_{}/{}/module_{}.py", i / 100,
                                         std::string(i % 97, 'x'), i % 100),
                     .data = std::to_string(i)});
  }
  const std::string zip = testing::build_zip(specs);
  testing::write_test_file(dir.path() / "many.zip", zip);
  auto archive = ZipArchive::open(dir.path() / "many.zip");
  ASSERT_TRUE(archive);
  auto entries = archive->read_directory();
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), specs.size());
  // Unpacks a sample of 31 entries, 0 to 29910; the last one, 29999, is not among them and has its
  // name checked separately.
  for (std::size_t i = 0; i < specs.size(); i += 997) {
    EXPECT_EQ((*entries)[i].name, specs[i].name);
    EXPECT_EQ(read_all(*archive, (*entries)[i]).value(), specs[i].data);
  }
  EXPECT_EQ(entries->back().name, specs.back().name);

  // The end record claims one more byte of directory than the last header
  // leaves room for: the last name runs past the directory's end.
  std::string cut = zip;
  // An end record without a comment is 22 bytes long and holds the directory's size at offset 12
  // and its start at offset 16.
  const std::size_t end = cut.size() - 22;
  std::uint32_t size = 0;
  std::memcpy(&size, cut.data() + end + 12, 4);
  size -= 3;
  std::memcpy(cut.data() + end + 12, &size, 4);
  std::uint32_t offset = 0;
  std::memcpy(&offset, cut.data() + end + 16, 4);
  // Removes the directory's last three bytes to match the reduced size, so the end record still
  // follows it directly and the fault lies in the last header alone. This must come after the
  // edits above, because erasing shifts the end record and would make the position in end wrong.
  cut.erase(offset + size, 3);
  testing::write_test_file(dir.path() / "cut.zip", cut);
  auto damaged = ZipArchive::open(dir.path() / "cut.zip");
  ASSERT_TRUE(damaged);
  EXPECT_EQ(damaged->read_directory().error(), "the central directory is cut short");
}

TEST(ZipReader, RefusesFilesThatAreNoReadableArchive) {
  TempDir dir;
  const std::string good = testing::build_zip({{.name = "a", .data = "hello"}});
  // The text is 37 bytes, longer than a 22-byte end record, so it gets past the size check that
  // stops "PK". The third file has 10 + 51 = 61 bytes before its end record, which still describes
  // the directory of the longer, uncut archive.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not a zip file at all, just some text", "no end of central directory record was found"},
      {"PK", "the file is too small to be a zip archive"},
      // The directory names more bytes than there are before its end record.
      {good.substr(0, 10) + good.substr(good.size() - 22 - 51),
       "the central directory lies outside the file"},
  };
  for (const auto& [bytes, error] : cases) {
    testing::write_test_file(dir.path() / "x.zip", bytes);
    auto archive = ZipArchive::open(dir.path() / "x.zip");
    // Opening succeeds even for a two-byte file, since the contents are first judged by
    // read_directory. Only the missing file below fails in open itself.
    ASSERT_TRUE(archive);
    auto entries = archive->read_directory();
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error(), error);
  }
  EXPECT_EQ(ZipArchive::open(dir.path() / "missing.zip").error(), "No such file or directory");
}

}  // namespace
}  // namespace zorvane::zip
