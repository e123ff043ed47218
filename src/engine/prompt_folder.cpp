#include "engine/prompt_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/private_folder.h"
#include "platform/uuid.h"

namespace zorvane::engine {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLockSuffix = ".lock";

// The lock of folder "{id}" is the file "{id}.lock" beside it, made and
// locked before the folder, so a folder never exists unlocked while its
// process is still setting it up.
fs::path lock_of(const fs::path& folder) { return folder.string() + std::string(kLockSuffix); }

int open_lock(const fs::path& path, int flags) {
  return ::open(path.c_str(), flags | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
}

std::string errno_text() { return std::system_category().message(errno); }

}  // namespace

void clear_prompt_leftovers(const fs::path& root) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const fs::path path = entry.path();
    if (path.extension() == kLockSuffix) continue;  // handled with its folder
    if (entry.symlink_status(ec).type() != fs::file_type::directory) {
      fs::remove(path, ec);
      continue;
    }
    const int lock = open_lock(lock_of(path), 0);
    if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
      ::close(lock);  // its process is alive
      continue;
    }
    fs::remove_all(path, ec);
    if (lock >= 0) {
      fs::remove(lock_of(path), ec);
      ::close(lock);
    }
  }
  // Locks whose folder is gone: a process that ended while making it.
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const fs::path path = entry.path();
    if (path.extension() != kLockSuffix || fs::exists(fs::path(path).replace_extension(), ec))
      continue;
    const int lock = open_lock(path, 0);
    if (lock < 0) continue;
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) fs::remove(path, ec);
    ::close(lock);
  }
}

Result<fs::path> prompt_folder() {
  static std::mutex mutex;
  static std::optional<fs::path> made;
  std::lock_guard guard(mutex);
  std::error_code ec;
  if (made && fs::is_directory(*made, ec)) return *made;  // else made again: someone removed it
  auto fail_with = [](std::string text) { return fail("Failed creating prompt folder: " + text); };
  auto root = platform::private_runtime_folder("zorvane-prompts");
  if (!root) return fail_with(root.error());
  clear_prompt_leftovers(*root);
  const fs::path own = *root / platform::system_uuid_source().new_v4();
  // Held (never closed) for as long as this process lives.
  const int lock = open_lock(lock_of(own), O_CREAT | O_EXCL);
  if (lock < 0) return fail_with(errno_text());
  if (::flock(lock, LOCK_EX) != 0 || ::mkdir(own.c_str(), 0700) != 0) {
    const std::string text = errno_text();
    ::close(lock);
    return fail_with(text);
  }
  made = own;
  return own;
}

}  // namespace zorvane::engine
