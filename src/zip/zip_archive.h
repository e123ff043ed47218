// A ZIP archive read from its central directory: ZIP64 sizes and offsets,
// entries written with data descriptors, and the compression methods of
// Method. Entry data is streamed (EntryReader), never held whole.
//
// Text of names is not interpreted here: callers decide which names are
// safe to create (installer/safe_extract.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/try.h"
#include "zip/entry.h"

namespace zorvane::zip {

class Decoder;
class CompressedInput;

// The decompressed bytes of one entry. The CRC-32 and the size recorded in
// the directory are checked as the data goes by: the read that reaches the
// end fails when either differs, so a caller that reads until 0 has seen
// only verified data. Not thread-safe; independent readers of one archive
// may run on different threads.
class EntryReader {
 public:
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader();

  // Up to out.size() bytes; 0 once the whole entry was read and verified.
  Result<std::size_t> read(std::span<std::uint8_t> out);

 private:
  friend class ZipArchive;
  EntryReader(const Entry& entry, std::unique_ptr<CompressedInput> input,
              std::unique_ptr<Decoder> decoder);
  const Entry* entry_;
  std::unique_ptr<CompressedInput> input_;
  std::unique_ptr<Decoder> decoder_;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool verified_ = false;
};

class ZipArchive {
 public:
  // The system's error text when the file cannot be opened.
  static Result<ZipArchive> open(const std::filesystem::path& path);

  ZipArchive(ZipArchive&& other) noexcept;
  ZipArchive& operator=(ZipArchive&& other) noexcept;
  ZipArchive(const ZipArchive&) = delete;
  ~ZipArchive();

  // Reads the central directory. Fails, with a text that says what is
  // wrong, for anything that is not a readable single-part ZIP archive,
  // and for entries whose data overlaps (shares a local header or lies
  // inside another entry's compressed bytes).
  Result<std::vector<Entry>> read_directory() const;

  // Starts reading one entry of read_directory(). `entry` must outlive the
  // reader. Encrypted entries and unknown methods fail here.
  Result<EntryReader> open_entry(const Entry& entry) const;

 private:
  explicit ZipArchive(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace zorvane::zip
