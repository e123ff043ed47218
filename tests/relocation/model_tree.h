// Model folders as the relocation tests lay them out, and the snapshots
// that show whether a folder came through a move whole.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

#include "support/files.h"

namespace zorvane::testing {

// A sparse file of `size` bytes whose start, middle and end hold blocks of
// `tag`, so a copy or a compare that skips any of them shows.
inline void model_file(const std::filesystem::path& path, std::uint64_t size, char tag) {
  std::filesystem::create_directories(path.parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  (void)::ftruncate(fd, static_cast<off_t>(size));
  const std::string block(std::clamp<std::uint64_t>(size / 3, 1, 4096), tag);
  for (std::uint64_t at : {std::uint64_t{0}, size / 2, size - block.size()}) {
    (void)::pwrite(fd, block.data(), block.size(), static_cast<off_t>(at));
  }
  ::close(fd);
}

// Changes one byte in the middle, keeping the size and both ends.
inline void touch_middle(const std::filesystem::path& path, char value) {
  int fd = ::open(path.c_str(), O_WRONLY);
  const auto size = std::filesystem::file_size(path);
  (void)::pwrite(fd, &value, 1, static_cast<off_t>(size / 2 + 5000));
  ::close(fd);
}

// Every regular file below `root` (links not followed) with a digest of
// its bytes.
using TreeSnapshot = std::map<std::string, std::pair<std::uintmax_t, std::size_t>>;
inline TreeSnapshot snapshot_tree(const std::filesystem::path& root) {
  TreeSnapshot out;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file() || it->is_symlink()) continue;
    const std::string bytes = read_test_file(it->path());
    out[it->path().lexically_relative(root).string()] = {bytes.size(),
                                                         std::hash<std::string>{}(bytes)};
  }
  return out;
}

// A tmpfs mounted for one test at `at` (created), when the test may mount;
// otherwise mounted() is false and callers fall back to the EXDEV stand-in.
class ScratchMount {
 public:
  explicit ScratchMount(const std::filesystem::path& at, const std::string& size = "512m")
      : at_(at) {
    std::filesystem::create_directories(at);
    // ZORVANE_TEST_NO_MOUNT runs the stand-in path on machines that could mount.
    if (std::getenv("ZORVANE_TEST_NO_MOUNT") != nullptr) return;
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~ScratchMount() {
    if (mounted_) (void)::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

// `from` shown again at `to` (created) by a bind mount, when allowed.
class BindMount {
 public:
  BindMount(const std::filesystem::path& from, const std::filesystem::path& to) : at_(to) {
    if (std::filesystem::is_directory(from)) {
      std::filesystem::create_directories(to);
    } else if (!std::filesystem::exists(to)) {
      write_test_file(to, "");
    }
    mounted_ = ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BindMount() {
    if (mounted_) (void)::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace zorvane::testing
