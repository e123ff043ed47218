// Media operations carried out with ffmpeg: reference downscaling, the
// side-by-side export, pictures and frames for the prompt copilot, and the
// frames and guide video of the pre-blur feature.
//
// All block until their ffmpeg runs end (run them on the blocking pool),
// share no state and may run concurrently: temporary files carry a fresh
// UUID and are removed within the call. Failure texts are the user-facing
// messages, or a failure of run_ffmpeg passed on unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/try.h"
#include "media/ffmpeg.h"

namespace zorvane::media {

// A W x H copy (video and first audio track), cut to `seconds` when that is
// given, finite and above 0.
Status downscale_reference_video(const FfmpegProgram& program, const std::filesystem::path& input,
                                 const std::filesystem::path& output, std::uint32_t width,
                                 std::uint32_t height, std::optional<double> seconds);

// The original (left) and the result (right) at one even height, with the
// result's sound; ends with the shorter input. Answers the output path.
Result<std::filesystem::path> build_side_by_side_video(const FfmpegProgram& program,
                                                       const std::filesystem::path& original,
                                                       const std::filesystem::path& result,
                                                       std::uint32_t height,
                                                       const std::filesystem::path& output);

// The most a prepared picture or frame may weigh; a larger one (which a
// reduced JPEG never is) is a failure rather than a large read.
inline constexpr std::size_t kVisionJpegLimit = 8 * 1024 * 1024;

// JPEG bytes of the picture reduced to at most `max_side` on either side.
// A picture ffmpeg cannot convert is a failure: its own bytes are never
// passed on as a JPEG. The intermediate file goes in `temp_folder` (the
// system's temporary folder when empty).
Result<std::string> prepare_vision_image(const FfmpegProgram& program,
                                         const std::filesystem::path& picture,
                                         std::uint32_t max_side,
                                         const std::filesystem::path& temp_folder = {});

struct LabelledFrame {
  std::string label;  // "start (0.1s)", "middle (0.5s)", "end (0.8s)"
  std::string jpeg;
};

// Up to three frames (start, middle, end) of the first `hint_seconds` (at
// least 1) of the video, reduced to at most `max_side`; intermediate files
// as for prepare_vision_image.
Result<std::vector<LabelledFrame>> sample_video_frames(
    const FfmpegProgram& program, const std::filesystem::path& video, std::uint32_t hint_seconds,
    std::uint32_t max_side, const std::filesystem::path& temp_folder = {});

// The moments sample_video_frames takes, for a length L (or the hint when
// the probe failed) and the hint; exposed for tests.
std::vector<std::pair<std::string, double>> sample_moments(std::optional<double> length,
                                                           std::uint32_t hint_seconds);

// The first seconds (1 when 0, at most 62) at `fps` frames per second as
// frame_0001.jpg... in `frames_dir`; answers the frame files, sorted.
Result<std::vector<std::filesystem::path>> extract_video_frames(
    const FfmpegProgram& program, const std::filesystem::path& video,
    const std::filesystem::path& frames_dir, std::uint32_t fps, std::uint32_t max_seconds);

// The numbered frames of `frames_dir` as a video at `fps` (at least 1) with
// the original's sound; answers the output path.
Result<std::filesystem::path> encode_blurred_guide_video(const FfmpegProgram& program,
                                                         const std::filesystem::path& frames_dir,
                                                         const std::filesystem::path& original,
                                                         std::uint32_t fps,
                                                         const std::filesystem::path& output);

}  // namespace zorvane::media
