// Decoded frames kept in an unnamed file while the colour pass decides what
// to correct, so that the video is decoded once: the decode that feeds the
// analysis writes its full frames straight into the file, and the encoder
// later reads them from it. The file has no name, so nothing is left behind
// whatever happens, and its pages usually stay in memory for the few
// seconds they are needed.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/process.h"

namespace zorvane::media {

class FrameSpill {
 public:
  // An unnamed file in `folder` meant to hold at most `limit` bytes, or
  // nothing when the folder's file system cannot make one (or the limit
  // is 0).
  static std::optional<FrameSpill> create(const std::filesystem::path& folder, std::uint64_t limit);

  // Half the free space in `folder`, at most 8 GiB (0 when it cannot be read).
  static std::uint64_t default_limit(const std::filesystem::path& folder);

  // The file, read and written by descriptor; children get it by number.
  int fd() const { return file_.get(); }
  std::uint64_t size() const;
  bool over_limit() const { return size() > limit_; }

 private:
  FrameSpill(platform::UniqueFd file, std::uint64_t limit)
      : file_(std::move(file)), limit_(limit) {}

  platform::UniqueFd file_;
  std::uint64_t limit_ = 0;
};

}  // namespace zorvane::media
