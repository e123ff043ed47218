/*
 * Advances through the buffer by what each write accepted. After a failure the bytes already
 * written stay written, and their number is not reported.
 */
#include "base/write_fd.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorvane::base {

Status write_all(int fd, std::span<const char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    done += static_cast<std::size_t>(wrote);
  }
  return {};
}

}  // namespace zorvane::base
