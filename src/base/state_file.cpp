/*
 * Reads a state file under a size limit and picks a free name for a damaged one. read_state_file
 * opens first and then inspects the open descriptor, so the type and size it judges belong to the
 * very file it reads. damaged_backup_path only computes a name; it neither creates nor moves
 * anything.
 */
#include "base/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace zorvane::base {

namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

}  // namespace

StateFileRead read_state_file(const std::filesystem::path& path, std::uintmax_t limit) {
  using Outcome = StateFileRead::Outcome;
  StateFileRead out;
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. Opening a socket fails with ENXIO, which is why
  // that case is told apart below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    out.outcome = err == ENOENT  ? Outcome::missing
                  : err == ENXIO ? Outcome::not_a_file
                                 : Outcome::unreadable;
    out.problem = err == ENXIO ? "a socket" : errno_text(err);
    return out;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.outcome = Outcome::unreadable;
    out.problem = errno_text(errno);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.outcome = Outcome::not_a_file;
    out.problem = kind_of(st.st_mode);
    return out;
  }
  // The file may grow while it is read: never more than the limit. What is
  // above it is left unread; the first `limit` bytes stay for a repair.
  const bool large = static_cast<std::uintmax_t>(st.st_size) > limit;
  if (!large) out.bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    // One byte more than the limit is allowed, to tell a full file from a larger one. With limit
    // 10 and 12 bytes on disk, up to 11 are read, 11 > 10 gives too_large, and the text is cut
    // back to 10. Room is at least 1 here, so a read of 0 means the end.
    const std::uintmax_t room = limit + 1 - out.bytes.size();
    const ssize_t n =
        ::read(fd, buffer, static_cast<std::size_t>(std::min<std::uintmax_t>(room, sizeof buffer)));
    if (n < 0) {
      if (errno == EINTR) continue;
      out.outcome = Outcome::unreadable;
      out.problem = errno_text(errno);
      out.bytes.clear();
      return out;
    }
    if (n == 0) break;
    out.bytes.append(buffer, static_cast<std::size_t>(n));
    if (out.bytes.size() > limit) {
      out.outcome = Outcome::too_large;
      out.problem = fmt::format("larger than {} bytes", limit);
      out.bytes.resize(static_cast<std::size_t>(limit));
      return out;
    }
  }
  return out;
}

std::filesystem::path damaged_backup_path(const std::filesystem::path& path, long long seconds) {
  if (seconds < 0) seconds = 0;
  const std::string base = fmt::format("{}.bad-{}", path.filename().string(), seconds);
  std::filesystem::path candidate = path.parent_path() / base;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as a taken name.
  for (int n = 1; std::filesystem::symlink_status(candidate, ec).type() !=
                  std::filesystem::file_type::not_found;
       ++n) {
    candidate = path.parent_path() / fmt::format("{}-{}", base, n);
  }
  return candidate;
}

}  // namespace zorvane::base
