// The part file of a download and the small files beside it.
//
//   <file>.part             the bytes so far, at their final offsets
//   <file>.part.meta.json   the chunk plan (models/chunk_meta.h)
//   <file>.part.validator   the server's validator of the file the part
//                           holds (a strong ETag, else Last-Modified), sent
//                           as If-Range on a resume so that a file changed
//                           on the server starts afresh instead of being
//                           stitched from two versions
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include "base/try.h"

namespace zorvane::downloads {

namespace fs = std::filesystem;

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// The system's text for errno.
std::string system_error_text(int error_number);

// Created or truncated. "Cannot create .part file: {}".
Result<UniqueFd> create_part_file(const fs::path& part);
// Reserves `total` bytes on the disk (not a sparse length), so a full disk
// shows now and not in the middle of the transfer; file systems that cannot
// reserve get the length alone. "Failed pre-allocating file space: {}".
Status preallocate_part_file(int fd, std::uint64_t total);
// Read and write, never created. "Cannot open .part for parallel write: {}".
Result<UniqueFd> open_part_for_parallel_write(const fs::path& part);
// All bytes at `offset`. "Disk write error at offset {}: {}",
// "Disk write returned 0 bytes".
Status write_all_at(int fd, std::uint64_t offset, std::span<const char> bytes);
// The written data on the disk before it is recorded as done.
Status sync_file_data(int fd);

fs::path validator_path(const fs::path& part);
// Empty when there is none.
std::string read_validator(const fs::path& part);
void save_validator(const fs::path& part, const std::string& validator);

// Removes a file, ignoring every failure (also its absence).
void remove_quietly(const fs::path& path);

}  // namespace zorvane::downloads
