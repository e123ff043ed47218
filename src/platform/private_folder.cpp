/*
 * Works out a per-user path, creates the folder there, and accepts one that already exists only
 * after checking its type, owner and mode. Both public functions end in made_private and differ
 * just in where the path comes from.
 */
#include "platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace zorvane::platform {
namespace fs = std::filesystem;
namespace {

// A real folder of ours (lstat: a link does not count), with no access for
// others unless `narrow` may take it away.
bool is_own_folder(const fs::path& path, bool narrow) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  // 077 covers the group and other bits: 0750 leaves 050 and needs narrowing, 0700 leaves 0.
  if ((st.st_mode & 077) == 0) return true;
  return narrow && ::chmod(path.c_str(), 0700) == 0;
}

fs::path in_temp(std::string_view name) {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp / fmt::format("{}-{}", name, ::geteuid());
}

fs::path runtime_root(std::string_view name) {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/') {
    // With false the mode stays untouched, so a 0755 folder is passed over for the temporary one.
    if (is_own_folder(xdg, false)) return fs::path(xdg) / std::string(name);
  }
  return in_temp(name);
}

Result<fs::path> made_private(const fs::path& folder) {
  // EEXIST goes on to the check below, because mkdir does not tell who owns the existing entry.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(std::system_category().message(errno));
  if (!is_own_folder(folder, true))
    return fail(fmt::format("{} is not a private folder of this user", folder.string()));
  return folder;
}

}  // namespace

Result<fs::path> private_runtime_folder(std::string_view name) {
  return made_private(runtime_root(name));
}

Result<fs::path> private_temp_subfolder(std::string_view name) {
  return made_private(in_temp(name));
}

}  // namespace zorvane::platform
