/*
 * Opens the unnamed file and measures it through its descriptor at each call, so the size includes
 * what other processes wrote; a limit of 0 from default_limit makes create answer nothing.
 */
#include "media/frame_spill.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>

namespace zorvane::media {

namespace {

constexpr std::uint64_t kMostKept = std::uint64_t{8} << 30;

}  // namespace

std::uint64_t FrameSpill::default_limit(const std::filesystem::path& folder) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return 0;
  // f_bavail counts blocks of f_frsize bytes open to unprivileged users; 10 GiB free gives 5, 100
  // GiB gives 8.
  const std::uint64_t free_bytes = std::uint64_t{fs.f_bavail} * fs.f_frsize;
  return std::min(free_bytes / 2, kMostKept);
}

std::optional<FrameSpill> FrameSpill::create(const std::filesystem::path& folder,
                                             std::uint64_t limit) {
  if (limit == 0) return std::nullopt;
  platform::UniqueFd file(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!file.valid()) return std::nullopt;
  return FrameSpill(std::move(file), limit);
}

std::uint64_t FrameSpill::size() const {
  struct stat st {};
  if (::fstat(file_.get(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace zorvane::media
