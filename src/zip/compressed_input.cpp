#include "zip/compressed_input.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace zorvane::zip {

CompressedInput::CompressedInput(int fd, std::uint64_t offset, std::uint64_t size,
                                 std::string entry_name, std::size_t buffer_size)
    : fd_(fd),
      file_offset_(offset),
      remaining_(size),
      entry_name_(std::move(entry_name)),
      buffer_(static_cast<std::size_t>(
          std::min<std::uint64_t>(buffer_size, std::max<std::uint64_t>(size, 1)))) {}

Result<std::span<const std::uint8_t>> CompressedInput::available() {
  if (pos_ == end_ && remaining_ > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), remaining_));
    ssize_t got;
    do {
      got = ::pread(fd_, buffer_.data(), want, static_cast<off_t>(file_offset_));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return fail(std::error_code(errno, std::generic_category()).message());
    if (got == 0)
      return fail(fmt::format("Zip entry {}: the archive ends inside its data", entry_name_));
    pos_ = 0;
    end_ = static_cast<std::size_t>(got);
    file_offset_ += static_cast<std::uint64_t>(got);
    remaining_ -= static_cast<std::uint64_t>(got);
  }
  return std::span<const std::uint8_t>(buffer_.data() + pos_, end_ - pos_);
}

void CompressedInput::consume(std::size_t n) { pos_ += std::min(n, end_ - pos_); }

}  // namespace zorvane::zip
