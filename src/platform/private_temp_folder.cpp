/*
 * Makes a uniquely named folder and ties its removal to the lifetime of one object, a duty that a
 * move hands on.
 */
#include "platform/private_temp_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace zorvane::platform {

namespace fs = std::filesystem;

fs::path private_temp_root() {
  std::error_code ec;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    if (fs::is_directory(runtime, ec)) return runtime;
  }
  fs::path temp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : temp;
}

Result<PrivateTempFolder> PrivateTempFolder::create(std::string_view prefix) {
  std::string pattern = (private_temp_root() / prefix).string() + "XXXXXX";
  // Replaces the six X characters in place, so pattern holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr)
    return fail("Could not create a private temporary folder: " +
                std::string(std::strerror(errno)));
  return PrivateTempFolder(fs::path(pattern));
}

PrivateTempFolder::PrivateTempFolder(PrivateTempFolder&& other) noexcept
    : path_(std::move(other.path_)) {
  // An empty path means nothing to remove; otherwise the moved-from object's destructor would
  // delete the new owner's folder.
  other.path_.clear();
}

PrivateTempFolder::~PrivateTempFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace zorvane::platform
