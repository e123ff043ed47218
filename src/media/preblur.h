// The pre-blur work folders: the clip's frames are extracted into
// <root>/<uuid>/in, the page writes each processed frame into "out", and
// the processed frames are encoded with the clip's sound into
// "blurred_guide.mp4" there, after which both frame folders go.
//
// The folder on disk is the whole state; several may exist side by side.
// A work folder named by a caller is used only when it lies inside the root
// as written (no ".." step) and still does once links are resolved, so a
// link planted under the root cannot lead a write or a removal elsewhere.
//
// prepare and assemble run ffmpeg and block (blocking pool); write is quick.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/try.h"
#include "json/json.h"
#include "media/ffmpeg.h"
#include "platform/uuid.h"

namespace zorvane::media {

inline constexpr std::uint32_t kPreblurFps = 24;
// A processed frame is one JPEG picture; this is far above any real one.
inline constexpr std::size_t kPreblurFrameLimit = 33'554'432;

struct PreblurFrames {
  std::string work_dir;
  std::vector<std::string> frame_paths;  // ascending
  std::uint32_t fps = kPreblurFps;
};

// <data folder>/preblur.
std::filesystem::path preblur_work_root();

// "frame_0007.jpg", "frame_12345.jpg".
std::string preblur_frame_name(std::uint32_t index);

// The rule for a caller's folder text, without looking at the disk: its
// leading components are the root's and it has no ".." step (the root
// itself counts as inside).
bool lexically_inside_root(const std::filesystem::path& dir, const std::filesystem::path& root);

// A new work folder with the first min(max_secs + 1, 62) seconds of `video`
// at 24 frames per second in "in" and an empty "out". On failure nothing of
// the folder stays (unless "out" itself could not be made: the system's
// text alone).
Result<PreblurFrames> prepare_preblur_frames(const FfmpegProgram& program,
                                             const std::filesystem::path& root,
                                             const std::filesystem::path& video,
                                             std::uint32_t max_secs, platform::UuidSource& uuids);

// Writes `jpeg` as <work_dir>/out/<frame name>, creating or replacing it.
// "Invalid preblur work directory", "Preblur frame is too large to save",
// "Failed writing preblur frame: {}" (also when "out" is missing).
Status write_preblur_frame(const std::filesystem::path& root, std::string_view work_dir,
                           std::uint32_t index, std::span<const std::uint8_t> jpeg);

// Encodes <work_dir>/out into <work_dir>/blurred_guide.mp4 with the first
// audio track of `original` and removes "in" and "out" whatever the
// outcome. "Invalid preblur work directory", "Original video file was not
// found", or the encoder's text.
Result<std::filesystem::path> assemble_preblur_video(const FfmpegProgram& program,
                                                     const std::filesystem::path& root,
                                                     std::string_view work_dir,
                                                     const std::filesystem::path& original,
                                                     std::uint32_t fps);

}  // namespace zorvane::media

template <>
struct zorvane::json::Record<zorvane::media::PreblurFrames> {
  using T = zorvane::media::PreblurFrames;
  static constexpr std::string_view name = "PreblurFrames";
  static constexpr auto fields =
      std::make_tuple(json::req("workDir", &T::work_dir), json::req("framePaths", &T::frame_paths),
                      json::req("fps", &T::fps));
};
