// Small result records that commands hand to the front end as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"

namespace zorvane::engine {

// Whether the managed engine and ffmpeg should be brought to the versions the
// release catalogue pins, right after an application update.
struct PostUpdateEnginePlan {
  bool pellum = false;
  bool ffmpeg = false;
  std::string pellum_version;
  std::string ffmpeg_version;

  bool operator==(const PostUpdateEnginePlan&) const = default;
};

// The frames extracted from a video for the pre-blur feature.
struct PreblurFrames {
  std::string work_dir;
  std::vector<std::string> frame_paths;  // in frame order
  std::uint32_t fps = 0;

  bool operator==(const PreblurFrames&) const = default;
};

}  // namespace zorvane::engine

namespace zorvane::json {
template <>
struct Record<engine::PostUpdateEnginePlan> {
  using P = engine::PostUpdateEnginePlan;
  static constexpr std::string_view name = "PostUpdateEnginePlan";
  static constexpr auto fields = std::make_tuple(
      req("pellum", &P::pellum), req("ffmpeg", &P::ffmpeg),
      req("pellumVersion", &P::pellum_version), req("ffmpegVersion", &P::ffmpeg_version));
};
template <>
struct Record<engine::PreblurFrames> {
  using P = engine::PreblurFrames;
  static constexpr std::string_view name = "PreblurFrames";
  static constexpr auto fields = std::make_tuple(
      req("workDir", &P::work_dir), req("framePaths", &P::frame_paths), req("fps", &P::fps));
};
}  // namespace zorvane::json
