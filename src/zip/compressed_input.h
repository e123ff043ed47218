// The compressed bytes of one ZIP entry: a fixed window of the archive file
// read through a buffer of constant size, so memory stays flat whatever
// the entry's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/try.h"

namespace zorvane::zip {

class CompressedInput {
 public:
  // Reads [offset, offset + size) of `fd`, which must stay open while this
  // object lives. `entry_name` only names the entry in error texts.
  CompressedInput(int fd, std::uint64_t offset, std::uint64_t size, std::string entry_name,
                  std::size_t buffer_size = 256 * 1024);

  // The bytes buffered and not yet consumed, refilled from the file when
  // none are left; an empty span once the window is used up.
  Result<std::span<const std::uint8_t>> available();
  void consume(std::size_t n);

  // No more bytes in the buffer or the file window.
  bool exhausted() const { return pos_ == end_ && remaining_ == 0; }
  const std::string& entry_name() const { return entry_name_; }

 private:
  int fd_;
  std::uint64_t file_offset_;
  std::uint64_t remaining_;
  std::string entry_name_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

}  // namespace zorvane::zip
