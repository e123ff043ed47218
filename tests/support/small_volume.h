// A tmpfs of a given size mounted at a folder for one test, so that a full
// volume can be shown; tests skip where the machine does not let them mount.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace zorvane::testing {

class SmallVolume {
 public:
  SmallVolume(const std::filesystem::path& at, std::string size) : at_(at) {
    std::filesystem::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallVolume() {
    if (mounted_) (void)::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace zorvane::testing
