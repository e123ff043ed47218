// The finishing pass over a rendered video: flicker frames at the joins of
// the engine's render windows are corrected towards their neighbours (seam
// check), and in colour-stabilisation mode long clips are also held at the
// colour levels of their first second.
//
// The pass decodes the video once: the decode that feeds the analysis also
// keeps every frame in its own planar 4:2:0 format. Then it corrects the
// frames that need it (per-channel RGB gain and offset, done on the planes,
// on two threads ahead of the encoder) and streams every frame into an
// encoder; frames without a correction go through untouched and uncopied.
// The encoder starts while the analysis still runs and is given the kept
// frames whose corrections no later frame can change any more: in
// colour-stabilisation mode once the drift pass is likely, in seam-check
// mode once some flicker frame is certain (for a video no longer than it
// says; the whole clip's plan is checked against what was given). The
// result replaces the output, audio copied unchanged. At most two ffmpeg
// processes run at once.
// Blocks for the whole run: call it on the blocking pool. A failure leaves
// the output as it was.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/try.h"
#include "media/yuv_correction.h"

namespace zorvane::media {

// Per-frame levels on the 0..255 scale; spread is the population standard
// deviation. Index 0, 1, 2 = R, G, B.
struct FrameStats {
  std::array<double, 3> mean{};
  std::array<double, 3> spread{};
};

// A sample v of channel c becomes v x gain[c] + offset[c].
struct ChannelCorrection {
  std::array<float, 3> gain{1.0f, 1.0f, 1.0f};
  std::array<float, 3> offset{0.0f, 0.0f, 0.0f};
};

struct FlickerFix {
  std::size_t frame = 0;
  ChannelCorrection correction;
};

struct ColourPassResult {
  bool rewritten = false;  // false: nothing to do, the video is untouched
  std::uint64_t frames_written = 0;
  std::uint64_t flicker_frames_fixed = 0;
  float max_gain_change = 0.0f;
};

struct VideoSizeInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rate;  // as ffmpeg printed it ("23.98"), "24" when absent
  // How the decoder's yuv420p samples relate to RGB: the stream's matrix
  // (BT.601 when it names none) and range (full-range "yuvj" formats come
  // out of the decoder in limited range).
  YuvMatrix matrix;
};

// Runs the pass over `output` and replaces it when rewritten. Answers the
// job-log text: "seam check: no flicker frames found, file unchanged" or
// "finishing pass: {} frames, {} flicker frame(s) fixed, max gain change
// {:.1}%".
Result<std::string> stabilise_output_colours(const std::filesystem::path& ffmpeg,
                                             const std::filesystem::path& output,
                                             bool colour_stabilise);

// The pass itself, writing the corrected video to `temp_output`. The
// analysis's decode keeps its full frames in an unnamed file beside
// `temp_output`, up to `spill_limit` bytes (by default half the free space
// there, at most 8 GiB), so that the video is decoded once; a video whose
// frames do not fit is decoded a second time instead.
Result<ColourPassResult> stabilise_colours(const std::filesystem::path& ffmpeg,
                                           const std::filesystem::path& video,
                                           const std::filesystem::path& temp_output,
                                           bool colour_stabilise,
                                           std::optional<std::uint64_t> spill_limit = {});

// The pure steps of the pass.
std::vector<FlickerFix> find_flicker_frames(const std::vector<FrameStats>& stats);
std::vector<ChannelCorrection> drift_corrections(const std::vector<FrameStats>& stats);
std::vector<double> smooth_series(const std::vector<double>& values);
std::optional<VideoSizeInfo> parse_video_size(std::string_view probe_text);
float max_gain_deviation(const std::vector<ChannelCorrection>& corrections);

// What the pass does with the statistics of every frame: the flicker fixes
// and, unless there is nothing to do (then empty), one correction per
// frame, the drift pass's applied after the flicker fix.
struct PassPlan {
  std::vector<FlickerFix> fixes;
  bool drift = false;
  std::vector<ChannelCorrection> corrections;
};
PassPlan plan_corrections(std::vector<FrameStats> stats, bool colour_stabilise);
// In colour-stabilisation mode, with only the first `stats.size()` frames
// of a clip analysed that will be long enough for the drift pass (and, when
// known, will have at most `frames_at_most` frames): the corrections of the
// leading frames that the whole clip's plan gives them whatever the frames
// still to come.
std::vector<ChannelCorrection> settled_corrections(const std::vector<FrameStats>& stats,
                                                   std::optional<std::size_t> frames_at_most = {});
// In seam-check mode, with only the first `stats.size()` frames of a clip
// of at most `frames_at_most` frames analysed: the corrections of the
// leading frames that the whole clip's plan gives them whatever the frames
// still to come, once they include a flicker fix (so that the whole clip
// is certain to be rewritten); empty before that.
std::vector<ChannelCorrection> settled_flicker_corrections(const std::vector<FrameStats>& stats,
                                                           std::size_t frames_at_most);
// Statistics of one frame of packed RGB bytes.
FrameStats frame_stats(const std::uint8_t* rgb, std::size_t pixels);

}  // namespace zorvane::media
