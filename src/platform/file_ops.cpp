/*
 * Performs renames, checked copies and flushes through Linux calls and turns failures into errno
 * values. copy_step tries copy_file_range and checks the result with compare_ranges; if the kernel
 * refuses, it clears the caller's flag and goes on in copy_through_buffers, which checks each
 * piece itself. Both ways copy at the descriptors' own offsets but verify with read_at, which
 * leaves those offsets alone, so `offset` must match them on entry.
 */
#include "platform/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zorvane::platform {
namespace {

// Counts every error but ENOENT as existing, so a target that cannot be examined is not
// overwritten; lstat makes a dangling link count too.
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
    // Saved before the next unlink can change errno; that unlink takes the new name away again, so
    // the file keeps its old one.
    const int err = errno;
    (void)::unlink(to.c_str());
    return err;
  }
  const int err = errno;
  // Other errors, such as EEXIST or EXDEV, are the final answer; these mean that a hard link is
  // not to be had here.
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

namespace {

constexpr std::size_t kPiece = 128u << 10;

// Reads `length` bytes of both files at `offset` through the buffers and
// compares them, piece by piece.
CopyStep::Failure compare_ranges(FileOps& ops, int in, int out, std::uint64_t offset,
                                 std::size_t length, const CopyBuffers& buffers, int& error) {
  for (std::size_t done = 0; done < length;) {
    // The check buffer must hold a full piece: the smaller of kPiece and the data buffer.
    const std::size_t len = std::min({kPiece, length - done, buffers.data.size()});
    const ssize_t x = ops.read_at(in, buffers.data.first(len), offset + done);
    if (x < 0) {
      error = static_cast<int>(-x);
      return CopyStep::Failure::read;
    }
    const ssize_t y = ops.read_at(out, buffers.check.first(len), offset + done);
    if (y < 0) {
      error = static_cast<int>(-y);
      return CopyStep::Failure::read_back;
    }
    // A short read counts as a difference, for instance when the target ends early.
    if (static_cast<std::size_t>(x) != len || static_cast<std::size_t>(y) != len ||
        std::memcmp(buffers.data.data(), buffers.check.data(), len) != 0) {
      error = EIO;
      return CopyStep::Failure::differs;
    }
    done += len;
  }
  return CopyStep::Failure::none;
}

// Errors that rule out this call rather than the copy; if a descriptor really is bad, the plain
// read or write reports it again.
bool kernel_refused(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF ||
         err == EPERM || err == ETXTBSY;
}

}  // namespace

CopyStep FileOps::copy_step(int in, int out, std::uint64_t offset, std::size_t max,
                            const CopyBuffers& buffers, bool& use_copy_range) {
  const std::size_t want = std::min(max, buffers.data.size());
  if (use_copy_range) {
    ssize_t n;
    do {
      // Null offsets make the kernel use and advance both file offsets, so a later plain step
      // continues at the right byte.
      n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) {
      int error = 0;
      if (auto f =
              compare_ranges(*this, in, out, offset, static_cast<std::size_t>(n), buffers, error);
          f != CopyStep::Failure::none) {
        return {0, error, f};
      }
      return {static_cast<std::size_t>(n), 0, CopyStep::Failure::none};
    }
    const int err = errno;
    if (!kernel_refused(err)) {
      // A full disk, quota or size limit is put down to the target; other errors, such as EIO, are
      // reported as a read failure.
      const bool target_side = err == ENOSPC || err == EDQUOT || err == EFBIG;
      return {0, err, target_side ? CopyStep::Failure::write : CopyStep::Failure::read};
    }
    use_copy_range = false;  // this pair of files needs the plain path
  }
  return copy_through_buffers(in, out, offset, want, buffers);
}

CopyStep FileOps::copy_through_buffers(int in, int out, std::uint64_t offset, std::size_t want,
                                       const CopyBuffers& buffers) {
  std::size_t done = 0;
  while (done < want) {
    // Pieces lie one behind the other in the data buffer: with full reads, 300 KiB are handled as
    // 128, 128 and 44.
    std::span<std::byte> piece = buffers.data.subspan(done, std::min(kPiece, want - done));
    ssize_t got;
    do {
      got = ::read(in, piece.data(), piece.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) return {done, errno, CopyStep::Failure::read};
    if (got == 0) break;
    piece = piece.first(static_cast<std::size_t>(got));
    for (std::size_t written = 0; written < piece.size();) {
      ssize_t w = ::write(out, piece.data() + written, piece.size() - written);
      if (w < 0) {
        if (errno == EINTR) continue;
        // `done` leaves out the current piece, even if part of it has been written.
        return {done, errno, CopyStep::Failure::write};
      }
      written += static_cast<std::size_t>(w);
    }
    const ssize_t back = read_at(out, buffers.check.first(piece.size()), offset + done);
    if (back < 0) return {done, static_cast<int>(-back), CopyStep::Failure::read_back};
    if (static_cast<std::size_t>(back) != piece.size() ||
        std::memcmp(buffers.check.data(), piece.data(), piece.size()) != 0) {
      return {done, EIO, CopyStep::Failure::differs};
    }
    done += piece.size();
  }
  return {done, 0, CopyStep::Failure::none};
}

ssize_t FileOps::read_at(int fd, std::span<std::byte> buffer, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    ssize_t n =
        ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    // End of file: the count stays short, and the caller has to judge it.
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
  // O_DIRECTORY refuses anything but a folder with ENOTDIR.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = sync_file(fd);
  ::close(fd);
  return err;
}

int FileOps::remove_file(const std::filesystem::path& file) {
  return ::unlink(file.c_str()) == 0 ? 0 : errno;
}

FileOps& real_file_ops() {
  static FileOps ops;
  return ops;
}

}  // namespace zorvane::platform
