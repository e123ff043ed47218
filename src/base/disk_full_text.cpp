/*
 * Starts from the system's message and appends the file, the folder and the free room only for the
 * two errors that mean there is no space.
 */
#include "base/disk_full_text.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/byte_size.h"
#include "base/path_text.h"

namespace zorvane::base {

std::string write_failure_text(int error, const std::filesystem::path& file,
                               std::optional<std::uint64_t> need) {
  std::string text = std::generic_category().message(error);
  if (error != ENOSPC && error != EDQUOT) return text;
  // A bare file name has an empty parent; "." gives statvfs and the message a usable folder.
  const std::filesystem::path folder =
      file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  const std::string name = path_text(file.filename());
  text += need ? fmt::format(": {} needs {} in {}", name, byte_size_text(*need), path_text(folder))
               : fmt::format(": {} does not fit in {}", name, path_text(folder));
  struct statvfs vfs {};
  // Skipped for a quota error, where the volume's free room is not the limit that was hit. The
  // product is in bytes: 512 blocks of 4096 read "2.0 MB".
  if (error == ENOSPC && ::statvfs(folder.c_str(), &vfs) == 0) {
    text += fmt::format(" ({} free)", byte_size_text(static_cast<std::uint64_t>(vfs.f_bavail) *
                                                     static_cast<std::uint64_t>(vfs.f_frsize)));
  }
  return text;
}

}  // namespace zorvane::base
