// Builds ZIP archives for tests at test time: entries packed with the
// codecs' own encoders (zlib, libbz2, liblzma, libzstd), and crafted
// headers (ZIP64 records, data descriptors, encryption flags, Unix modes,
// symbolic links, wrong CRCs). Deflate64 comes from Debian's 7-Zip
// (deflate64_zip_with_7zip).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zip/entry.h"

namespace zorvane::testing {

struct ZipEntrySpec {
  std::string name{};
  std::string data{};
  std::uint16_t method = static_cast<std::uint16_t>(zip::Method::stored);
  // Made on Unix with this mode (S_IFREG | 0755 ...); else made on MS-DOS
  // with no mode.
  std::optional<std::uint32_t> unix_mode{};
  bool data_descriptor = false;                      // sizes and CRC after the data
  bool zip64 = false;                                // sizes and offset in a ZIP64 extra field
  bool encrypted = false;                            // general-purpose bit 0
  std::optional<std::uint32_t> crc{};                // instead of the real CRC-32
  std::optional<std::string> compressed{};           // instead of packing `data`
  std::optional<std::uint64_t> uncompressed_size{};  // instead of data.size()
  // No data of its own: the directory entry points at the local header of
  // that earlier entry (the overlapping-entry bomb).
  std::optional<std::size_t> reuse_local_header_of{};
};

// The compressed form of `data` for a method this writer can pack:
// stored, deflate, bzip2, lzma (with the ZIP method header), xz, zstd.
std::string zip_compress(std::uint16_t method, const std::string& data);

// The whole archive. With zip64_end the directory is found through the
// ZIP64 end record and locator.
std::string build_zip(const std::vector<ZipEntrySpec>& entries, bool zip64_end = false);

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries,
               bool zip64_end = false);

// Packs the files below `folder` (names relative to it) with 7-Zip's
// Deflate64 into `archive`. False when 7-Zip is missing or fails.
bool deflate64_zip_with_7zip(const std::filesystem::path& folder,
                             const std::filesystem::path& archive);

}  // namespace zorvane::testing
