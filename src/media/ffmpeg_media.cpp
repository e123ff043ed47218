/*
 * Builds argument lists for ffmpeg, runs each to its end through run_ffmpeg and turns what it
 * wrote into a path, bytes or a failure. Work that ends in the caller's file makes the parent
 * folder first and checks afterwards that the file is there. Vision pictures go through a uniquely
 * named temporary JPEG, read back under kVisionJpegLimit and then deleted. Frame extraction and
 * the guide encoder share the name pattern frame_%04d.jpg, so the folder one fills can be read by
 * the other.
 */
#include "media/ffmpeg_media.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/read_file.h"
#include "platform/process.h"
#include "platform/uuid.h"

namespace zorvane::media {

namespace fs = std::filesystem;

namespace {

Status create_parent_folder(const fs::path& output) {
  const fs::path parent = output.parent_path();
  // A bare name such as "out.mp4" has no parent: there is no folder to make, and that counts as
  // success.
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(ec.message());
  return {};
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

fs::path temp_file(std::string_view prefix, const fs::path& folder) {
  std::error_code ec;
  // Only temp_directory_path can set `ec`, so the fallback below applies just when the caller gave
  // no folder.
  fs::path dir = folder.empty() ? fs::temp_directory_path(ec) : folder;
  if (ec) dir = "/tmp";
  // The fresh UUID keeps concurrent calls apart; the .jpg ending is what makes ffmpeg write a
  // JPEG.
  return dir / fmt::format("{}{}.jpg", prefix, platform::system_uuid_source().new_v4());
}

std::string vision_scale_filter(std::uint32_t max_side) {
  // The quotes keep the commas inside min() from ending the filter. min() prevents enlarging, and
  // "decrease" fits the picture in the box with its proportions kept: with 1024, 4000x3000 becomes
  // 1024x768 while 800x600 stays as it is.
  return fmt::format("scale='min({0},iw)':'min({0},ih)':force_original_aspect_ratio=decrease",
                     max_side);
}

// The same file under another spelling ("a/./b", a link) counts too: ffmpeg
// would otherwise overwrite the input it is reading.
bool same_file(const fs::path& a, const fs::path& b) {
  // Comparing the spelling needs no file on disk, so it also works for an output that does not
  // exist yet. For such an output the equivalent() call below finds no match, and the answer is
  // false.
  if (a.lexically_normal() == b.lexically_normal()) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

Status downscale_reference_video(const FfmpegProgram& program, const fs::path& input,
                                 const fs::path& output, std::uint32_t width, std::uint32_t height,
                                 std::optional<double> seconds) {
  ZTRY_VOID(create_parent_folder(output));
  std::vector<std::string> args = {"-y", "-hide_banner", "-i", ffmpeg_file_arg(input)};
  // Zero, negative, infinite or NaN seconds add no -t, so the whole video is copied.
  if (seconds && std::isfinite(*seconds) && *seconds > 0) {
    args.push_back("-t");
    args.push_back(fmt::format("{:.3f}", *seconds));
  }
  // The "?" in "0:a:0?" makes the sound optional; without it a silent video would fail. The sides
  // go in as given, and libx264 with yuv420p takes only even ones. The output comes last because
  // ffmpeg applies options to the file that follows them.
  for (std::string item :
       {std::string("-map"), std::string("0:v:0"), std::string("-map"), std::string("0:a:0?"),
        std::string("-vf"), fmt::format("scale={}:{}:flags=lanczos,setsar=1", width, height),
        std::string("-c:v"), std::string("libx264"), std::string("-preset"),
        std::string("veryfast"), std::string("-crf"), std::string("14"), std::string("-pix_fmt"),
        std::string("yuv420p"), std::string("-c:a"), std::string("copy"), ffmpeg_file_arg(output)})
    args.push_back(std::move(item));
  ZTRY_VOID(run_ffmpeg(program, args));
  if (!path_is_file(output)) return fail("ffmpeg did not write the smaller copy of the video");
  return {};
}

Result<fs::path> build_side_by_side_video(const FfmpegProgram& program, const fs::path& original,
                                          const fs::path& result, std::uint32_t height,
                                          const fs::path& output) {
  if (!path_is_file(original)) return fail("Original video file was not found");
  if (!path_is_file(result)) return fail("Result video file was not found");
  // Must come before the run: -y overwrites the output without asking.
  if (same_file(output, original) || same_file(output, result))
    return fail("Choose a different file name for the side-by-side export");
  ZTRY_VOID(create_parent_folder(output));
  // yuv420p needs even sides: 721 becomes 720, and 0 to 3 become 2. The -2 in the filter picks a
  // matching even width, and hstack needs both pictures at the same height.
  const std::uint32_t even = height < 3 ? 2 : height - height % 2;
  ZTRY_VOID(run_ffmpeg(
      program,
      {"-y",
       "-hide_banner",
       "-i",
       ffmpeg_file_arg(original),
       "-i",
       ffmpeg_file_arg(result),
       "-filter_complex",
       fmt::format("[0:v]scale=-2:{0},setsar=1[o];[1:v]scale=-2:{0},setsar=1[s];[o][s]hstack="
                   "inputs=2:shortest=1[v]",
                   even),
       "-map",
       "[v]",
       "-map",
       "1:a:0?",
       "-c:v",
       "libx264",
       "-preset",
       "veryfast",
       "-crf",
       "16",
       "-pix_fmt",
       "yuv420p",
       "-c:a",
       "aac",
       "-b:a",
       "192k",
       "-shortest",
       "-movflags",
       "+faststart",
       ffmpeg_file_arg(output)}));
  if (!path_is_file(output)) return fail("ffmpeg failed to produce the side-by-side video");
  return output;
}

Result<std::string> prepare_vision_image(const FfmpegProgram& program, const fs::path& picture,
                                         std::uint32_t max_side, const fs::path& temp_folder) {
  if (!path_is_file(picture)) return fail("Image not found: " + picture.string());
  const fs::path temp = temp_file("zorvane_vis_", temp_folder);
  // The outcome is kept rather than returned at once, so that the temporary file is removed on
  // failure too.
  const auto converted = run_ffmpeg(program, {"-y", "-hide_banner", "-i", ffmpeg_file_arg(picture),
                                              "-vf", vision_scale_filter(max_side), "-frames:v",
                                              "1", "-q:v", "4", ffmpeg_file_arg(temp)});
  if (converted && path_is_file(temp)) {
    // Held until the file is gone; a failed or over-limit read is then returned like any other
    // result.
    auto bytes = base::read_file(temp, kVisionJpegLimit);
    remove_quietly(temp);
    return bytes;
  }
  remove_quietly(temp);
  if (!converted) return fail(converted.error());
  return fail("ffmpeg could not prepare the picture for vision: " + picture.string());
}

std::vector<std::pair<std::string, double>> sample_moments(std::optional<double> length,
                                                           std::uint32_t hint_seconds) {
  const double hint = hint_seconds;
  const double l = length.value_or(hint);
  // The span sampled is the shorter of length and hint, with the hint raised to at least 1 and the
  // span to at least 0.5. A 10 s video with hint 5 gives 5, hence moments 0.15, 2.5 and 4.25; with
  // hint 1 they are 0.1, 0.5 and 0.85.
  const double j = std::max(0.5, std::min(l, std::max(hint, 1.0)));
  const double start = std::min(0.1 * j, 0.15);
  const double middle = 0.5 * j;
  const double end = std::max(0.85 * j, 0.2);
  return {{fmt::format("start ({:.1f}s)", start), start},
          {fmt::format("middle ({:.1f}s)", middle), middle},
          {fmt::format("end ({:.1f}s)", end), end}};
}

Result<std::vector<LabelledFrame>> sample_video_frames(const FfmpegProgram& program,
                                                       const fs::path& video,
                                                       std::uint32_t hint_seconds,
                                                       std::uint32_t max_side,
                                                       const fs::path& temp_folder) {
  if (!path_is_file(video)) return fail("Video not found: " + video.string());
  // A failed probe is not fatal: the hint then stands in for the length.
  auto length = probe_duration(program, video);
  std::vector<LabelledFrame> frames;
  for (const auto& [label, seconds] :
       sample_moments(length ? std::optional(*length) : std::nullopt, hint_seconds)) {
    const fs::path temp = temp_file("zorvane_vframe_", temp_folder);
    // With -ss before -i ffmpeg seeks in the input instead of decoding up to the moment. A run
    // that fails only loses its own frame; the call fails when no moment gave one.
    const bool ok =
        run_ffmpeg(program, {"-y", "-hide_banner", "-ss", fmt::format("{:.2f}", seconds), "-i",
                             ffmpeg_file_arg(video), "-vf", vision_scale_filter(max_side),
                             "-frames:v", "1", "-q:v", "4", ffmpeg_file_arg(temp)})
            .has_value();
    if (ok && path_is_file(temp)) {
      auto bytes = base::read_file(temp, kVisionJpegLimit);
      if (bytes && !bytes->empty()) frames.push_back({label, std::move(*bytes)});
    }
    remove_quietly(temp);
  }
  if (frames.empty()) return fail("Could not sample any frames from video for vision analysis");
  return frames;
}

Result<std::vector<fs::path>> extract_video_frames(const FfmpegProgram& program,
                                                   const fs::path& video,
                                                   const fs::path& frames_dir, std::uint32_t fps,
                                                   std::uint32_t max_seconds) {
  if (!path_is_file(video)) return fail("Source video not found: " + video.string());
  std::error_code ec;
  fs::create_directories(frames_dir, ec);
  if (ec) return fail("Failed creating frame dir: " + ec.message());
  // 0 becomes 1, 10 stays and 200 becomes 62. Placed before -i, -t limits how much of the input is
  // read.
  const std::uint32_t seconds = max_seconds == 0 ? 1 : std::min<std::uint32_t>(max_seconds, 62);
  const std::uint32_t rate = std::max<std::uint32_t>(fps, 1);
  ZTRY_VOID(run_ffmpeg(program, {"-y", "-hide_banner", "-t", std::to_string(seconds), "-i",
                                 ffmpeg_file_arg(video), "-vf", fmt::format("fps={}", rate), "-q:v",
                                 "2", ffmpeg_file_arg(frames_dir / "frame_%04d.jpg")}));
  std::vector<fs::path> frames;
  fs::directory_iterator it(frames_dir, ec);
  if (ec) return fail("Failed listing extracted frames: " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // an entry that cannot be read is passed over
    // Takes every .jpg in the folder, including those that were there before this run.
    if (base::ascii_lower(it->path().extension().string()) == ".jpg") frames.push_back(it->path());
  }
  // Directory order is unspecified; the zero-padded numbers make name order the frame order up to
  // frame 9999.
  std::sort(frames.begin(), frames.end());
  if (frames.empty()) return fail("ffmpeg extracted 0 frames from source video");
  return frames;
}

Result<fs::path> encode_blurred_guide_video(const FfmpegProgram& program,
                                            const fs::path& frames_dir, const fs::path& original,
                                            std::uint32_t fps, const fs::path& output) {
  ZTRY_VOID(create_parent_folder(output));
  // -framerate precedes the first -i and so sets the pace of the pictures; it must equal the
  // extraction rate for the sound to stay in step. -shortest ends the copied sound with the frames
  // when the original runs longer.
  ZTRY_VOID(run_ffmpeg(program, {"-y",         "-hide_banner",
                                 "-framerate", std::to_string(std::max<std::uint32_t>(fps, 1)),
                                 "-i",         ffmpeg_file_arg(frames_dir / "frame_%04d.jpg"),
                                 "-i",         ffmpeg_file_arg(original),
                                 "-map",       "0:v:0",
                                 "-map",       "1:a:0?",
                                 "-c:v",       "libx264",
                                 "-preset",    "veryfast",
                                 "-crf",       "16",
                                 "-pix_fmt",   "yuv420p",
                                 "-c:a",       "copy",
                                 "-shortest",  ffmpeg_file_arg(output)}));
  if (!path_is_file(output)) return fail("ffmpeg failed to produce blurred guide video");
  return output;
}

}  // namespace zorvane::media
