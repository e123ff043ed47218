// The one way state files are written: the whole new content goes to a
// temporary file of its own beside the target, is flushed to disk, and is
// then renamed over the target. A reader (or a crash) sees either the old
// complete file or the new complete file, never a mixture, even when two
// programs save the same file at once.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/try.h"

namespace zorvane::config {

// Creates the parent folder (with missing ancestors) if needed, then writes
// `bytes` to a new temporary file in the same folder ("<name>.tmp-" and a
// random suffix, never shared with another save), fsyncs it, and renames it
// over `path`. On failure returns the system's text for the failing step;
// the old target is untouched and the temporary is removed. A full disk's
// text names the file, its folder and the room the save needed.
// Thread-safe; saves of one path that race end with one complete content.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The same save, telling which step failed: callers whose messages name
// the step ("write {}: {}", "rename {}: {}") use this form.
enum class SaveStep { create_folder, write, rename };
struct SaveFailure {
  SaveStep step = SaveStep::write;
  std::string text;                 // the system's text
  std::filesystem::path temporary;  // the temporary written (write, rename)
};
std::expected<void, SaveFailure> write_file_atomically_by_step(const std::filesystem::path& path,
                                                               std::string_view bytes);

// "<name>.tmp-": how the temporaries of `path` begin.
std::string temporary_prefix(const std::filesystem::path& path);

// For tests: while one lives, every save of `target` fails at its write
// step with `error` once its temporary exists (as a full disk or a failing
// drive would), so a test sees what a failed save leaves.
class ScopedSaveFault {
 public:
  ScopedSaveFault(std::filesystem::path target, int error);
  ~ScopedSaveFault();
  ScopedSaveFault(const ScopedSaveFault&) = delete;
  ScopedSaveFault& operator=(const ScopedSaveFault&) = delete;

 private:
  std::filesystem::path target_;
};

}  // namespace zorvane::config
