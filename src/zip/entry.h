// One member of a ZIP archive as its central directory describes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/try.h"

namespace zorvane::zip {

// The compression methods this reader unpacks.
enum class Method : std::uint16_t {
  stored = 0,
  deflate = 8,
  deflate64 = 9,
  bzip2 = 12,
  lzma = 14,
  zstd = 93,
  xz = 95,
};

struct Entry {
  std::string name;  // the bytes stored in the archive
  std::uint16_t made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t external_attributes = 0;

  // General-purpose bit 0 (traditional or AES encryption) or bit 6
  // (strong encryption), or the AES method marker 99.
  bool encrypted() const { return (flags & 0x0041) != 0 || method == 99; }
  bool method_supported() const;
  // The Unix mode bits when a Unix-like system made the entry and recorded
  // a mode; nothing for archives made elsewhere.
  std::optional<std::uint32_t> unix_mode() const;
  bool is_symlink() const;
  // A name ending in "/" or "\", or a recorded directory mode.
  bool is_directory() const;
};

// Fails, with an entry error, for an encrypted entry or an unknown method.
Status check_unpackable(const Entry& entry);

// "Zip entry NAME: DETAIL", the form of every entry error.
std::string entry_error(std::string_view name, std::string_view detail);

}  // namespace zorvane::zip
