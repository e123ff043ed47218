/*
 * Reads in 4096-byte chunks until read returns 0 instead of asking for the size first, since files
 * under /proc commonly report a size of 0.
 */
#include "base/small_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zorvane::base {

std::string read_small_file(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  return bytes;
}

}  // namespace zorvane::base
