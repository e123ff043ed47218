/*
 * Creates, reserves, fills and syncs a download's part file through POSIX descriptors, and keeps
 * the server's validator in a sidecar file next to it. A new part starts empty and is then given
 * its full length, after which writes may land at any offset in any order. The descriptor calls
 * report failure with the system's own text. The validator helpers report nothing: a sidecar that
 * cannot be opened reads as an empty validator.
 */
#include "downloads/part_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace zorvane::downloads {

// Descriptor 0 is valid, so only negatives mean empty. Storing -1 keeps a later reset or the
// destructor from closing a number the system has since reused.
void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string system_error_text(int error_number) { return std::strerror(error_number); }

Result<UniqueFd> create_part_file(const fs::path& part) {
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(fmt::format("Cannot create .part file: {}", system_error_text(errno)));
  return UniqueFd(fd);
}

Status preallocate_part_file(int fd, std::uint64_t total) {
  if (total > 0) {
    // fallocate, not posix_fallocate: the latter emulates a missing
    // reservation by writing every block.
    int rc = ::fallocate(fd, 0, 0, static_cast<off_t>(total)) == 0 ? 0 : errno;
    if (rc == 0) return {};
    // Without support for reservation the length alone still lets every
    // chunk be written at its offset.
    if (rc != EOPNOTSUPP && rc != EINVAL)
      return fail(fmt::format("Failed pre-allocating file space: {}", system_error_text(rc)));
  }
  // Reached for a total of 0, or when the file system cannot reserve.
  if (::ftruncate(fd, static_cast<off_t>(total)) != 0)
    return fail(fmt::format("Failed pre-allocating file space: {}", system_error_text(errno)));
  return {};
}

Result<UniqueFd> open_part_for_parallel_write(const fs::path& part) {
  int fd = ::open(part.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return fail(fmt::format("Cannot open .part for parallel write: {}", system_error_text(errno)));
  return UniqueFd(fd);
}

Status write_all_at(int fd, std::uint64_t offset, std::span<const char> bytes) {
  // pwrite may take only part: if 60 of 100 bytes at offset 500 are written, the next pass writes
  // 40 at 560. It leaves the descriptor's file position alone.
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return fail(
          fmt::format("Disk write error at offset {}: {}", offset, system_error_text(errno)));
    // Without this exit a zero return would repeat the loop forever.
    if (n == 0) return fail("Disk write returned 0 bytes");
    offset += static_cast<std::uint64_t>(n);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Status sync_file_data(int fd) {
  if (::fdatasync(fd) != 0) return fail(system_error_text(errno));
  return {};
}

fs::path validator_path(const fs::path& part) {
  fs::path p = part;
  // Appends to the name itself, where /= would add a path component.
  p += ".validator";
  return p;
}

std::string read_validator(const fs::path& part) {
  std::ifstream in(validator_path(part), std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  // One control character, even a trailing newline, voids the whole value.
  std::string value = text.str();
  // A validator travels as one header value.
  for (char c : value)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return {};
  return value;
}

void save_validator(const fs::path& part, const std::string& validator) {
  if (validator.empty()) {
    // A sidecar left from earlier bytes would otherwise vouch for the new ones.
    remove_quietly(validator_path(part));
    return;
  }
  std::ofstream out(validator_path(part), std::ios::binary | std::ios::trunc);
  out << validator;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace zorvane::downloads
