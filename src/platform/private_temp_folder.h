// A folder only this user can enter (mode 0700, made by mkdtemp) under
// $XDG_RUNTIME_DIR, or the temporary folder when that is not set; removed
// with everything in it when the object goes. For short-lived files that
// other users of the machine must not see or replace.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/try.h"

namespace zorvane::platform {

class PrivateTempFolder {
 public:
  // `prefix` begins the folder's name ("zorvane-copilot-" -> "zorvane-copilot-Ab3x9Q").
  static Result<PrivateTempFolder> create(std::string_view prefix);

  PrivateTempFolder(PrivateTempFolder&& other) noexcept;
  PrivateTempFolder& operator=(PrivateTempFolder&&) = delete;
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  ~PrivateTempFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateTempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// $XDG_RUNTIME_DIR when it names an existing folder, else the system's
// temporary folder ($TMPDIR, /tmp).
std::filesystem::path private_temp_root();

}  // namespace zorvane::platform
