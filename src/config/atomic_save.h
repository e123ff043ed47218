// The one way state files are written: the whole new content goes to a
// sibling "<name>.tmp", is flushed to disk, and is then renamed over the
// target. A reader (or a crash) sees either the old complete file or the new
// complete file, never a mixture.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/try.h"

namespace zorvane::config {

// Creates the parent folder (with missing ancestors) if needed, then writes
// `bytes` to the sibling `path` + ".tmp", fsyncs it, and renames it over
// `path`. On failure returns the system's text for the failing step; the old
// target is untouched and the temporary sibling is removed.
// Concurrent saves of one path must be serialised by the caller.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The same save, telling which step failed: callers whose messages name
// the step ("write {}: {}", "rename {}: {}") use this form.
enum class SaveStep { create_folder, write, rename };
struct SaveFailure {
  SaveStep step = SaveStep::write;
  std::string text;  // the system's text
};
std::expected<void, SaveFailure> write_file_atomically_by_step(const std::filesystem::path& path,
                                                               std::string_view bytes);

// The temporary sibling used by write_file_atomically ("settings.json" ->
// "settings.json.tmp").
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

}  // namespace zorvane::config
