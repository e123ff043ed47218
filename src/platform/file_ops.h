// The file operations of the models-folder transfer, behind one seam: the
// real Linux calls by default, and in tests a stand-in that reports a second
// volume (EXDEV) for a chosen folder or fails a chosen step.
//
// Every call answers 0 or a positive errno value (never throws). Thread
// safety: the real implementation keeps no state.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace zorvane::platform {

// One step of a copy: the bytes moved, 0 at the end of the source, or the
// failure and where it came from.
struct CopyStep {
  enum class Failure { none, read, write, read_back, differs };
  std::size_t bytes = 0;
  int error = 0;
  Failure failure = Failure::none;
};

// Buffers of one copy, allocated once per file.
struct CopyBuffers {
  std::span<std::byte> data;   // what is read from the source
  std::span<std::byte> check;  // what is read back from the target
};

class FileOps {
 public:
  virtual ~FileOps() = default;

  // Renames `from` to `to` and never replaces what exists at `to` (EEXIST
  // then). renameat2 with RENAME_NOREPLACE; where the file system lacks it,
  // a hard link followed by removing `from` (files only). EXDEV when the two
  // lie on different mounts.
  virtual int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

  // Copies up to `max` bytes from `in` to `out`, both at their file offsets
  // (equal to `offset`), and reads every piece back from `out` to compare it
  // with the source's bytes: a copy that does not read back as its source
  // fails with `differs`. copy_file_range while `use_copy_range` holds
  // (cleared for good when the kernel refuses it for these files), else
  // reads and whole writes through the buffers, in pieces small enough to
  // stay in the processor's cache between the write and the check.
  virtual CopyStep copy_step(int in, int out, std::uint64_t offset, std::size_t max,
                             const CopyBuffers& buffers, bool& use_copy_range);

  // The plain path of copy_step: reads and whole writes, each piece read
  // back and compared.
  CopyStep copy_through_buffers(int in, int out, std::uint64_t offset, std::size_t want,
                                const CopyBuffers& buffers);

  // Reads exactly buffer.size() bytes at `offset` (fewer only at the end of
  // the file); answers the count, or -errno.
  virtual ssize_t read_at(int fd, std::span<std::byte> buffer, std::uint64_t offset);

  virtual int sync_file(int fd);
  // Makes the entries of `folder` durable (fsync of the folder).
  virtual int sync_folder(const std::filesystem::path& folder);
  // Removes the file (never a folder); answers 0 or the errno.
  virtual int remove_file(const std::filesystem::path& file);
};

// The real operations.
FileOps& real_file_ops();

}  // namespace zorvane::platform
