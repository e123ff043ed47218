/*
 * Reads through a plain descriptor until read() reports the end, without asking for the file's
 * size; the other overloads rest on the one with a limit.
 */
#include "base/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace zorvane::base {

Result<std::string> read_file(const std::filesystem::path& path) {
  // The longest length a string can have, so in practice no limit.
  return read_file(path, std::string().max_size());
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::system_category().message(errno));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close(), which may overwrite errno.
      const int error = errno;
      ::close(fd);
      return fail(std::system_category().message(error));
    }
    if (n == 0) break;
    // Subtracting avoids an overflow in the sum, and bytes never exceeds limit, so the difference
    // cannot wrap. With a limit of 10 and 8 bytes held, 2 more pass and 3 fail.
    if (static_cast<std::size_t>(n) > limit - bytes.size()) {
      ::close(fd);
      return fail("the file is larger than " + std::to_string(limit) + " bytes");
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace zorvane::base
