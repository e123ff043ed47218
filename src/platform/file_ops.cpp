#include "platform/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zorvane::platform {
namespace {

bool exists_no_follow(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

// File systems without RENAME_NOREPLACE: a hard link cannot replace
// anything, so link-then-unlink keeps the guarantee. Without hard links
// either (FAT, some FUSE), the last resort checks first; the window between
// the check and the rename is the one place the guarantee is weaker.
int rename_without_flag(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return 0;
    const int err = errno;
    (void)::unlink(to.c_str());
    return err;
  }
  const int err = errno;
  if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS && err != EMLINK) return err;
  if (exists_no_follow(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

int FileOps::rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) return rename_without_flag(from, to);
  return err;
}

CopyStep FileOps::copy_step(int in, int out, std::size_t max, std::span<std::byte> buffer,
                            bool& use_copy_range, bool& in_buffer) {
  in_buffer = false;
  if (use_copy_range) {
    for (;;) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, max, 0);
      if (n >= 0) return {static_cast<std::size_t>(n), 0, false};
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EBADF || errno == EPERM || errno == ETXTBSY) {
        use_copy_range = false;  // this pair of files needs the plain path
        break;
      }
      // ENOSPC, EIO and the like belong to the target.
      return {0, errno, errno == ENOSPC || errno == EDQUOT || errno == EFBIG};
    }
  }
  const std::size_t want = std::min(max, buffer.size());
  ssize_t got;
  do {
    got = ::read(in, buffer.data(), want);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return {0, errno, false};
  std::size_t written = 0;
  while (written < static_cast<std::size_t>(got)) {
    ssize_t n = ::write(out, buffer.data() + written, static_cast<std::size_t>(got) - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {written, errno, true};
    }
    written += static_cast<std::size_t>(n);
  }
  in_buffer = true;
  return {static_cast<std::size_t>(got), 0, false};
}

ssize_t FileOps::read_at(int fd, std::span<std::byte> buffer, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done,
                        static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int FileOps::sync_file(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int FileOps::sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = sync_file(fd);
  ::close(fd);
  return err;
}

FileOps& real_file_ops() {
  static FileOps ops;
  return ops;
}

}  // namespace zorvane::platform
