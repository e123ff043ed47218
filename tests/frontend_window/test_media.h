// Pictures and clips made with ffmpeg for the window tests to drop or play.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace zorvane::testing {

// Writes `path` from ffmpeg's generated `source` (as "testsrc=size=320x180")
// with the given output options; fails the test when ffmpeg does.
inline void make_test_media(const std::filesystem::path& path, const std::string& source,
                            const std::vector<std::string>& options = {}) {
  std::vector<std::string> args{"-v", "error", "-f", "lavfi", "-i", source};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(path.string());
  platform::ProcessJob job;
  auto child = platform::spawn_guarded_process(job, platform::ProcessOptions{"ffmpeg", args});
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(child->wait().value().success()) << "ffmpeg could not write " << path;
}

}  // namespace zorvane::testing
