// A stand-in for the real file operations, for tests and the command
// runner: a chosen folder behaves like a second volume (renames into or out
// of it fail with EXDEV and copies take the plain read/write path), and
// single steps can be made to fail or to pause.
//
// Thread-safe; the faults are set before use.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/file_ops.h"

namespace zorvane::platform {

struct FileFaults {
  // Paths at or below this folder lie on "another volume".
  std::filesystem::path other_volume;
  // A copy into a file whose name contains this text fails with
  // `write_error` once this many bytes of it were written.
  std::string write_fault_name;
  std::uint64_t write_fault_after = 0;
  int write_error = ENOSPC;
  // The first rename whose destination's file name is exactly this fails.
  std::string rename_fault_name;
  int rename_error = EIO;
  // Folder flushes fail with this error (0: they succeed).
  int sync_folder_error = 0;
  // Called before each rename with its two paths.
  std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>
      before_rename;
  // Called before each copy step with the source file's path.
  std::function<void(const std::filesystem::path& source)> before_copy_step;
  // Called before each folder flush with the folder's path.
  std::function<void(const std::filesystem::path& folder)> before_sync_folder;
  // Called before each file removal with the file's path.
  std::function<void(const std::filesystem::path& file)> before_remove_file;
  // Pause before each copy step (a slow disk).
  std::chrono::milliseconds copy_step_delay{0};
};

class FaultyFileOps final : public FileOps {
 public:
  explicit FaultyFileOps(FileFaults faults) : faults_(std::move(faults)) {}

  int rename_no_replace(const std::filesystem::path& from,
                        const std::filesystem::path& to) override;
  CopyStep copy_step(int in, int out, std::uint64_t offset, std::size_t max,
                     const CopyBuffers& buffers, bool& use_copy_range) override;
  int sync_folder(const std::filesystem::path& folder) override;
  int remove_file(const std::filesystem::path& file) override;

  std::uint64_t renames() const { return renames_.load(); }
  std::uint64_t copy_steps() const { return copy_steps_.load(); }

 private:
  bool on_other_volume(const std::filesystem::path& p) const;

  FileFaults faults_;
  std::atomic<std::uint64_t> renames_{0};
  std::atomic<std::uint64_t> copy_steps_{0};
  std::atomic<bool> rename_fault_spent_{false};
  std::mutex mutex_;
  std::map<std::string, std::uint64_t> written_;  // by target path
};

// The faults named by ZORVANE_FILE_FAULTS ("otherVolume=/x;copyDelayMs=50"),
// for the command runner and the program under test; none when the variable
// is unset.
std::optional<FileFaults> file_faults_from_environment();

// A FaultyFileOps with those faults, or null (the real operations) without.
std::shared_ptr<FileOps> file_ops_from_environment();

}  // namespace zorvane::platform
