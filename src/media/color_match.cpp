#include "media/color_match.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/trim.h"
#include "base/utf8.h"
#include "media/ffmpeg.h"
#include "media/frame_spill.h"
#include "media/frame_stream.h"
#include "platform/process.h"

namespace zorvane::media {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kAnalysisWidth = 104;
constexpr std::uint32_t kAnalysisHeight = 60;
constexpr std::size_t kAnalysisPixels = kAnalysisWidth * kAnalysisHeight;
constexpr std::size_t kAnalysisFrameBytes = kAnalysisPixels * 3;
constexpr std::size_t kMinFlickerFrames = 5;
constexpr double kFlickerFloor = 1.5;
constexpr double kNeighbourFactor = 1.5;
constexpr std::size_t kDriftMinFrames = 98;
constexpr int kSmoothRadius = 24;
constexpr std::size_t kReferenceFrames = 24;
constexpr double kFlatSpread = 0.001;
// Threads correcting frames while the encoder takes them: one of them alone
// keeps up with x264 on an idle machine, the second keeps it so when the
// machine is busy.
constexpr unsigned kCorrectingThreads = 2;

// Frames are megabytes; a larger pipe buffer saves most of the wake-ups.
void widen_pipe(int fd) { ::fcntl(fd, F_SETPIPE_SZ, 1 << 20); }

std::string errno_text(int err) { return std::system_category().message(err); }

// The analysis decode, which also stands in for a probe of the video: its
// standard error at the default level holds the input's stream lines. With
// `full_frames` it also writes every frame there as the full decode below
// would. The encoder waits for the end of this decode, so it runs on four
// threads (half the wait, for a few per cent more CPU time); more threads
// only wait on the scaler, which has one.
platform::ProcessOptions analysis_options(const fs::path& ffmpeg, const fs::path& video,
                                          std::optional<int> full_frames) {
  platform::ProcessOptions options{
      .program = ffmpeg,
      .args = {"-hide_banner", "-nostats", "-threads", "4", "-i", ffmpeg_file_arg(video), "-vf",
               fmt::format("scale={}:{}", kAnalysisWidth, kAnalysisHeight), "-f", "rawvideo",
               "-pix_fmt", "rgb24", "-"},
      .stdin_mode = platform::Stdio::null,
      .stdout_mode = platform::Stdio::pipe,
      .stderr_mode = platform::Stdio::pipe};
  if (full_frames) {
    options.args.insert(options.args.end(), {"-f", "rawvideo", "-pix_fmt", "yuv420p",
                                             fmt::format("pipe:{}", *full_frames)});
    options.inherited_fds.push_back(*full_frames);
  }
  return options;
}

// The full decode, kept by the analysis or done again for a video whose
// frames could not be kept, is in the video's own planar format, so that a
// frame without a correction reaches the encoder exactly as a plain
// re-encode would see it. Done again, it runs beside the encoder, and one
// decoding thread is still far ahead of it.
platform::ProcessOptions decoder_options(const fs::path& ffmpeg, const fs::path& video) {
  return {.program = ffmpeg,
          .args = {"-v", "error", "-threads", "1", "-i", ffmpeg_file_arg(video), "-f", "rawvideo",
                   "-pix_fmt", "yuv420p", "-"},
          .stdin_mode = platform::Stdio::null,
          .stdout_mode = platform::Stdio::pipe,
          .stderr_mode = platform::Stdio::null};
}

struct Analysis {
  std::vector<FrameStats> stats;
  std::string stream_text;  // what ffmpeg printed about its input
  // Every frame of the decode is in the spill (only when one was given).
  bool frames_kept = false;
};

// Called after every analysed frame with the statistics so far and what
// ffmpeg has printed about its input up to its last complete line;
// answers whether it wants to be called again.
using OnAnalysed =
    std::function<bool(const std::vector<FrameStats>& stats, std::string_view stream_lines)>;

// `spill`, when given, also keeps the full frames of the same decode. A
// spill that grows past its limit ends the decode early: the analysis is
// then incomplete and must be done again without it.
Result<Analysis> analyse(const fs::path& ffmpeg, const fs::path& video, const FrameSpill* spill,
                         OnAnalysed on_analysed) {
  constexpr std::size_t kStreamTextLimit = 1 << 20;
  auto job = platform::create_kill_on_close_job();
  auto child = ZTRY(platform::spawn_guarded_process(
      job,
      analysis_options(ffmpeg, video, spill ? std::optional<int>(spill->fd()) : std::nullopt)));
  platform::UniqueFd out = child.take_stdout();
  if (!out.valid()) return fail("ffmpeg stdout unavailable");
  Analysis analysis;
  std::mutex stream_text_mutex;  // for `on_analysed`, which reads it meanwhile
  // Drained on a thread of its own, so that a stream of warnings can never
  // hold the decoder up while we wait for frames.
  auto drain = ZTRY(platform::drain_bytes(child.take_stderr(), [&](std::string_view bytes) {
    std::lock_guard lock(stream_text_mutex);
    const std::size_t room = kStreamTextLimit - analysis.stream_text.size();
    analysis.stream_text.append(bytes.substr(0, std::min(room, bytes.size())));
  }));
  widen_pipe(out.get());
  std::vector<std::uint8_t> frame(kAnalysisFrameBytes);
  bool spill_overflowed = false;
  for (;;) {
    const auto outcome = read_frame(out.get(), frame.data(), frame.size());
    if (outcome == ReadOutcome::error) {
      const std::string error = errno_text(errno);
      job.terminate();  // so that the drain sees the end of the stream
      return fail(error);
    }
    if (outcome == ReadOutcome::end) break;
    analysis.stats.push_back(frame_stats(frame.data(), kAnalysisPixels));
    if (on_analysed) {
      std::lock_guard lock(stream_text_mutex);
      const std::string_view text = analysis.stream_text;
      if (!on_analysed(analysis.stats, text.substr(0, text.rfind('\n') + 1))) on_analysed = nullptr;
    }
    if (spill && spill->over_limit()) {
      spill_overflowed = true;
      job.terminate();
      break;
    }
  }
  out.reset();
  const auto status = child.wait();
  drain.join();
  // A decode that failed while keeping frames may have failed at keeping
  // them (a full disk): its analysis is not trusted either.
  analysis.frames_kept = spill && !spill_overflowed && status && status->success();
  return analysis;
}

FrameStats average(const FrameStats& a, const FrameStats& b) {
  FrameStats s;
  for (int c = 0; c < 3; ++c) {
    s.mean[c] = (a.mean[c] + b.mean[c]) / 2;
    s.spread[c] = (a.spread[c] + b.spread[c]) / 2;
  }
  return s;
}

double level(const FrameStats& s) { return (s.mean[0] + s.mean[1] + s.mean[2]) / 3; }
double contrast(const FrameStats& s) { return (s.spread[0] + s.spread[1] + s.spread[2]) / 3; }

// The pixel format piece follows the codec ("Video: h264 (High), yuv420p(tv,
// bt709, progressive), 1280x720 ..."); the comma split cuts its bracketed
// details into the pieces that follow, up to the one that closes it.
YuvMatrix matrix_of_parts(const std::vector<std::string_view>& parts) {
  YuvMatrix matrix;
  if (parts.size() < 2) return matrix;
  const std::string_view format = parts[1];
  const std::size_t open = format.find('(');
  if (open == std::string_view::npos) return matrix;
  std::vector<std::string_view> details;
  std::string_view detail = format.substr(open + 1);
  for (std::size_t next = 2;; ++next) {
    const bool last = detail.ends_with(')');
    if (last) detail.remove_suffix(1);
    details.push_back(detail);
    if (last || next >= parts.size()) break;
    detail = parts[next];
  }
  struct Named {
    std::string_view name;
    float kr, kb;
  };
  static constexpr Named kMatrices[] = {{"bt709", 0.2126f, 0.0722f},
                                        {"fcc", 0.30f, 0.11f},
                                        {"smpte240m", 0.212f, 0.087f},
                                        {"bt2020nc", 0.2627f, 0.0593f},
                                        {"bt2020c", 0.2627f, 0.0593f}};
  for (std::string_view d : details) {
    // Full range survives the decoder's conversion to yuv420p except from
    // the "yuvj" formats, which it turns into limited range.
    if (d == "pc" && !format.starts_with("yuvj")) matrix.full_range = true;
    const std::string_view space = d.substr(0, d.find('/'));
    for (const Named& m : kMatrices)
      if (space == m.name) {
        matrix.kr = m.kr;
        matrix.kb = m.kb;
      }
  }
  return matrix;
}

}  // namespace

FrameStats frame_stats(const std::uint8_t* rgb, std::size_t pixels) {
  std::array<double, 3> sum{}, squares{};
  std::size_t i = 0;
  // Two pixels per step keeps two independent chains of additions going.
  std::array<double, 3> sum2{}, squares2{};
  for (; i + 1 < pixels; i += 2) {
    const std::uint8_t* p = rgb + i * 3;
    for (int c = 0; c < 3; ++c) {
      const double a = p[c], b = p[c + 3];
      sum[c] += a;
      squares[c] += a * a;
      sum2[c] += b;
      squares2[c] += b * b;
    }
  }
  for (; i < pixels; ++i) {
    const std::uint8_t* p = rgb + i * 3;
    for (int c = 0; c < 3; ++c) {
      sum[c] += p[c];
      squares[c] += static_cast<double>(p[c]) * p[c];
    }
  }
  FrameStats stats;
  const double n = static_cast<double>(pixels);
  for (int c = 0; c < 3; ++c) {
    const double mean = (sum[c] + sum2[c]) / n;
    stats.mean[c] = mean;
    stats.spread[c] = std::sqrt(std::max(0.0, (squares[c] + squares2[c]) / n - mean * mean));
  }
  return stats;
}

namespace {

// The flicker rule's jump score of every frame (0 at both ends).
std::vector<double> jump_scores(const std::vector<FrameStats>& stats) {
  const std::size_t n = stats.size();
  std::vector<double> score(n, 0.0);
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double l = std::fabs(level(stats[i]) - (level(stats[i - 1]) + level(stats[i + 1])) / 2);
    const double s =
        std::fabs(contrast(stats[i]) - (contrast(stats[i - 1]) + contrast(stats[i + 1])) / 2);
    score[i] = l + s;
  }
  return score;
}

// Whether inner frame i is a flicker frame under `threshold`.
bool flicker_at(const std::vector<FrameStats>& stats, const std::vector<double>& score,
                std::size_t i, double threshold) {
  const double v = score[i];
  const double neighbour_change = std::fabs(level(stats[i + 1]) - level(stats[i - 1])) +
                                  std::fabs(contrast(stats[i + 1]) - contrast(stats[i - 1]));
  return !(v < threshold || v < kNeighbourFactor * neighbour_change || v < score[i - 1] ||
           v < score[i + 1]);
}

// The correction of flicker frame i, towards its neighbours.
ChannelCorrection flicker_fix(const std::vector<FrameStats>& stats, std::size_t i) {
  ChannelCorrection fix;
  for (int c = 0; c < 3; ++c) {
    const double target = (stats[i - 1].mean[c] + stats[i + 1].mean[c]) / 2;
    double gain = 1.0;
    if (stats[i].spread[c] > kFlatSpread)
      gain = std::clamp((stats[i - 1].spread[c] + stats[i + 1].spread[c]) / 2 / stats[i].spread[c],
                        0.8, 1.25);
    fix.gain[c] = static_cast<float>(gain);
    fix.offset[c] = static_cast<float>(target - stats[i].mean[c] * gain);
  }
  return fix;
}

}  // namespace

std::vector<FlickerFix> find_flicker_frames(const std::vector<FrameStats>& stats) {
  const std::size_t n = stats.size();
  if (n < kMinFlickerFrames) return {};
  const std::vector<double> score = jump_scores(stats);
  std::vector<double> sorted(score.begin() + 1, score.end() - 1);
  std::sort(sorted.begin(), sorted.end());
  const double threshold = std::max(6 * sorted[sorted.size() / 2], kFlickerFloor);

  std::vector<FlickerFix> fixes;
  for (std::size_t i = 1; i + 1 < n; ++i)
    if (flicker_at(stats, score, i, threshold)) fixes.push_back({i, flicker_fix(stats, i)});
  return fixes;
}

std::vector<double> smooth_series(const std::vector<double>& values) {
  const int n = static_cast<int>(values.size());
  std::vector<double> out(values.size());
  for (int i = 0; i < n; ++i) {
    double sum = 0;
    for (int j = i - kSmoothRadius; j <= i + kSmoothRadius; ++j)
      sum += values[std::clamp(j, 0, n - 1)];
    out[i] = sum / (2 * kSmoothRadius + 1);
  }
  return out;
}

namespace {

// The drift pass's corrections, whatever the length of the clip (at least
// the reference's).
std::vector<ChannelCorrection> held_at_reference(const std::vector<FrameStats>& stats) {
  const std::size_t n = stats.size();
  std::vector<ChannelCorrection> out(n);
  for (int c = 0; c < 3; ++c) {
    std::vector<double> means(n), spreads(n);
    for (std::size_t i = 0; i < n; ++i) {
      means[i] = stats[i].mean[c];
      spreads[i] = stats[i].spread[c];
    }
    const auto m = smooth_series(means);
    const auto d = smooth_series(spreads);
    double ref_mean = 0, ref_spread = 0;
    for (std::size_t i = 0; i < kReferenceFrames; ++i) {
      ref_mean += m[i];
      ref_spread += d[i];
    }
    ref_mean /= kReferenceFrames;
    ref_spread /= kReferenceFrames;
    for (std::size_t i = 0; i < n; ++i) {
      const double gain = d[i] <= kFlatSpread ? 1.0 : std::clamp(ref_spread / d[i], 0.5, 2.0);
      out[i].gain[c] = static_cast<float>(gain);
      out[i].offset[c] = static_cast<float>(ref_mean - gain * m[i]);
    }
  }
  return out;
}

PassPlan plan_of(std::vector<FrameStats> stats, bool drift) {
  PassPlan plan;
  const std::size_t n = stats.size();
  plan.fixes = find_flicker_frames(stats);
  plan.drift = drift;
  if (!plan.drift && plan.fixes.empty()) return plan;

  auto& corrections = plan.corrections;
  corrections.resize(n);
  for (const auto& fix : plan.fixes) {
    corrections[fix.frame] = fix.correction;
    // The drift pass must not see the flicker.
    stats[fix.frame] = average(stats[fix.frame - 1], stats[fix.frame + 1]);
  }
  if (plan.drift) {
    const auto d = held_at_reference(stats);
    for (std::size_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) {
        corrections[i].offset[c] = d[i].gain[c] * corrections[i].offset[c] + d[i].offset[c];
        corrections[i].gain[c] = d[i].gain[c] * corrections[i].gain[c];
      }
  }
  return plan;
}

}  // namespace

std::vector<ChannelCorrection> drift_corrections(const std::vector<FrameStats>& stats) {
  if (stats.size() < kDriftMinFrames) return std::vector<ChannelCorrection>(stats.size());
  return held_at_reference(stats);
}

std::optional<VideoSizeInfo> parse_video_size(std::string_view probe_text) {
  const auto parts = first_video_stream_parts(probe_text);
  if (!parts) return std::nullopt;
  std::optional<PictureSize> size;
  std::optional<std::string> rate;
  for (std::string_view part : *parts) {
    if (!size) size = picture_size_of_part(part);
    if (!rate && part.ends_with(" fps")) {
      const std::string_view number = part.substr(0, part.size() - 4);
      if (auto value = parse_decimal(number); value && *value > 0) rate = std::string(number);
    }
  }
  if (!size) return std::nullopt;
  return VideoSizeInfo{size->width, size->height, rate.value_or("24"), matrix_of_parts(*parts)};
}

PassPlan plan_corrections(std::vector<FrameStats> stats, bool colour_stabilise) {
  const bool drift = colour_stabilise && stats.size() >= kDriftMinFrames;
  return plan_of(std::move(stats), drift);
}

namespace {

// The least and the most the flicker threshold of a clip can be, given its
// first `score.size()` frames' jump scores (of which those of frames
// 1 .. a - 2 are final) and, when known, that it has at most
// `frames_at_most` frames. The scores of the frames still to come may be
// anything. With the clip's length between a and `frames_at_most`, the
// median lies between the known score of rank k - (frames to come) (every
// score to come below it) and the known score of rank k (every score to
// come above it), k being the median's rank in the longest clip; both ends
// only move outwards as the clip gets longer. Without a bound, or before
// half the scores are in, the threshold is only known to be at least the
// floor.
struct ThresholdBounds {
  double lowest = kFlickerFloor;
  double highest = std::numeric_limits<double>::infinity();
};

ThresholdBounds threshold_bounds(const std::vector<double>& score,
                                 std::optional<std::size_t> frames_at_most) {
  const std::size_t a = score.size();
  ThresholdBounds bounds;
  if (!frames_at_most || *frames_at_most < a || a < kMinFlickerFrames) return bounds;
  const std::size_t k = (*frames_at_most - 2) / 2;
  if (k >= a - 2) return bounds;
  std::vector<double> known(score.begin() + 1, score.end() - 1);
  std::sort(known.begin(), known.end());
  const std::size_t to_come = *frames_at_most - a;
  const double lowest_median = k >= to_come ? known[k - to_come] : 0.0;
  bounds.lowest = std::max(6 * lowest_median, kFlickerFloor);
  bounds.highest = std::max(6 * known[k], kFlickerFloor);
  return bounds;
}

}  // namespace

std::vector<ChannelCorrection> settled_corrections(const std::vector<FrameStats>& stats,
                                                   std::optional<std::size_t> frames_at_most) {
  const std::size_t a = stats.size();
  // Frame k's correction reads the statistics of frames k - 24 .. k + 24
  // (the smoothing window) and of frames 0 .. 47 (the reference), as the
  // flicker fixes leave them. Whether frame j is a flicker frame is known
  // from frames j - 2 .. j + 2, except for the threshold, which needs the
  // whole clip (see `threshold_bounds`): a frame that fails the rule under
  // the lowest threshold is no flicker frame in any clip it can end up in,
  // one that passes it under the highest is one in every such clip (and
  // the plan of the frames so far, whose threshold lies between the two,
  // says so too). The first frame that is neither holds up every frame
  // whose windows reach it.
  constexpr auto kRadius = static_cast<std::size_t>(kSmoothRadius);
  if (a < 2 * kReferenceFrames + 2) return {};  // the reference frames' fixes are not known
  const std::vector<double> score = jump_scores(stats);
  const ThresholdBounds bounds = threshold_bounds(score, frames_at_most);
  std::size_t settled = a - (kRadius + 2);  // frame k needs frames up to k + 26
  for (std::size_t j = 1; j + 3 <= a; ++j) {
    if (!flicker_at(stats, score, j, bounds.lowest) || score[j] >= bounds.highest) continue;
    if (j < 2 * kReferenceFrames) return {};
    settled = std::min(settled, j - kRadius);
    break;
  }
  auto plan = plan_of(stats, true);
  plan.corrections.resize(settled);
  return std::move(plan.corrections);
}

std::vector<ChannelCorrection> settled_flicker_corrections(const std::vector<FrameStats>& stats,
                                                           std::size_t frames_at_most) {
  // Whether frame j is a flicker frame is known from frames j - 2 .. j + 2,
  // except for the threshold (see `threshold_bounds`). A frame that fails
  // the rule under the lowest threshold is no flicker frame, one that
  // passes it under the highest is one, and any other holds up the frames
  // after it.
  const std::size_t a = stats.size();
  if (a < kMinFlickerFrames || frames_at_most < a) return {};
  // No fix is certain before over half the scores are in.
  if ((frames_at_most - 2) / 2 >= a - 2) return {};
  const std::vector<double> score = jump_scores(stats);
  const ThresholdBounds bounds = threshold_bounds(score, frames_at_most);

  std::vector<ChannelCorrection> settled(1);  // the first frame is never a flicker frame
  bool fixes_any = false;
  for (std::size_t j = 1; j + 3 <= a; ++j) {
    if (!flicker_at(stats, score, j, bounds.lowest)) {
      settled.emplace_back();
      continue;
    }
    if (score[j] < bounds.highest) break;
    settled.push_back(flicker_fix(stats, j));
    fixes_any = true;
  }
  if (!fixes_any) return {};
  return settled;
}

float max_gain_deviation(const std::vector<ChannelCorrection>& corrections) {
  float largest = 0.0f;
  for (const auto& c : corrections)
    for (float g : c.gain) largest = std::max(largest, std::fabs(g - 1.0f));
  return largest;
}

namespace {

// Reads raw yuv420p frames from "-" (its standard input) or from one of the
// descriptors it is handed ("pipe:N"), and writes the finished video with
// the source's audio.
platform::ProcessOptions encoder_options(const fs::path& ffmpeg, const fs::path& video,
                                         const fs::path& temp_output, const VideoSizeInfo& size,
                                         std::optional<int> frames_fd) {
  platform::ProcessOptions options{
      .program = ffmpeg,
      .args = {"-v",
               "error",
               "-y",
               "-f",
               "rawvideo",
               "-pix_fmt",
               "yuv420p",
               "-s",
               fmt::format("{}x{}", size.width, size.height),
               "-r",
               size.rate,
               "-i",
               frames_fd ? fmt::format("pipe:{}", *frames_fd) : "-",
               "-i",
               ffmpeg_file_arg(video),
               "-map",
               "0:v:0",
               "-map",
               "1:a?",
               "-c:v",
               "libx264",
               "-crf",
               "16",
               "-pix_fmt",
               "yuv420p",
               "-c:a",
               "copy",
               "-movflags",
               "+faststart",
               ffmpeg_file_arg(temp_output)},
      .stdin_mode = frames_fd ? platform::Stdio::null : platform::Stdio::pipe,
      .stdout_mode = platform::Stdio::null,
      .stderr_mode = platform::Stdio::null};
  if (frames_fd) options.inherited_fds.push_back(*frames_fd);
  return options;
}

// The encoder of frames streamed into its standard input. One dropped
// before it was given its frames is ended, and what it wrote removed.
class StreamEncoder {
 public:
  static Result<std::unique_ptr<StreamEncoder>> start(const fs::path& ffmpeg, const fs::path& video,
                                                      const fs::path& temp_output,
                                                      const VideoSizeInfo& size) {
    auto [child, job] = ZTRY(platform::spawn_in_new_job(
        encoder_options(ffmpeg, video, temp_output, size, std::nullopt)));
    auto encoder = std::unique_ptr<StreamEncoder>(
        new StreamEncoder(std::move(child), std::move(job), temp_output, size));
    encoder->input_ = encoder->child_.take_stdin();
    if (!encoder->input_.valid()) return fail("ffmpeg stdin unavailable");
    widen_pipe(encoder->input_.get());
    return encoder;
  }

  ~StreamEncoder() {
    if (given_frames_) return;
    input_.reset();
    job_.terminate();
    (void)child_.wait();
    std::error_code ignored;
    fs::remove(temp_output_, ignored);
  }

  // Whether it was started for frames of this size, rate and matrix.
  bool takes(const VideoSizeInfo& size) const {
    return size.width == size_.width && size.height == size_.height && size.rate == size_.rate &&
           size.matrix.kr == size_.matrix.kr && size.matrix.kb == size_.matrix.kb &&
           size.matrix.full_range == size_.matrix.full_range;
  }

  int input() const { return input_.get(); }
  // What it writes is the caller's from now on.
  void hand_over() { given_frames_ = true; }
  void end_input() { input_.reset(); }
  Result<platform::ExitStatus> wait() { return child_.wait(); }

 private:
  StreamEncoder(platform::GuardedChild child, platform::ProcessJob job, fs::path temp_output,
                VideoSizeInfo size)
      : child_(std::move(child)),
        job_(std::move(job)),
        temp_output_(std::move(temp_output)),
        size_(std::move(size)) {}

  platform::GuardedChild child_;
  platform::ProcessJob job_;
  platform::UniqueFd input_;
  fs::path temp_output_;
  VideoSizeInfo size_;
  bool given_frames_ = false;
};

// Corrects the frames that need it where they lie in the kept file. Answers
// how many whole frames the file holds.
Result<std::uint64_t> correct_in_place(int fd, std::uint64_t file_size,
                                       const std::vector<ChannelCorrection>& corrections,
                                       std::size_t frame_bytes, Yuv420Corrector& corrector) {
  const std::uint64_t frames = file_size / frame_bytes;
  std::vector<std::uint8_t> frame(frame_bytes);
  for (std::uint64_t k = 0; k < frames; ++k) {
    const auto& corr = corrections[std::min<std::uint64_t>(k, corrections.size() - 1)];
    if (is_identity(corr)) continue;
    const auto at = static_cast<off_t>(k * frame_bytes);
    if (::pread(fd, frame.data(), frame_bytes, at) != static_cast<ssize_t>(frame_bytes))
      return fail(errno_text(errno));
    corrector.apply(corr, frame.data());
    if (::pwrite(fd, frame.data(), frame_bytes, at) != static_cast<ssize_t>(frame_bytes))
      return fail(errno_text(errno));
  }
  return frames;
}

// Whether the video's duration and rate, as ffmpeg printed them, give the
// drift pass's length with half a second to spare.
bool promises_drift(std::string_view stream_lines, const VideoSizeInfo& size) {
  const auto seconds = parse_ffmpeg_duration(stream_lines);
  const auto rate = parse_decimal(size.rate);
  return seconds && rate && (*seconds - 0.5) * *rate >= static_cast<double>(kDriftMinFrames);
}

// The most frames the video's duration and rate, as ffmpeg printed them,
// give it, with half a second to spare (nothing when it names no length).
std::optional<std::size_t> promised_frames_at_most(std::string_view stream_lines,
                                                   const VideoSizeInfo& size) {
  const auto seconds = parse_ffmpeg_duration(stream_lines);
  const auto rate = parse_decimal(size.rate);
  if (!seconds || !rate) return std::nullopt;
  const double frames = std::ceil((*seconds + 0.5) * *rate);
  if (!(frames >= 0 && frames < 1e12)) return std::nullopt;
  return static_cast<std::size_t>(frames);
}

bool same_corrections(const ChannelCorrection* a, const ChannelCorrection* b, std::size_t count) {
  return count == 0 || std::memcmp(a, b, count * sizeof(ChannelCorrection)) == 0;
}

// The corrections as the analysis learns them, for frames streamed from the
// kept file while it is still being written: a frame is handed out once its
// correction is settled and the frame is in the file.
class SettlingCorrections final : public FrameCorrections {
 public:
  // From the analysis: the corrections of the leading frames settled so
  // far, and how many whole frames the kept file holds.
  void analysed(std::vector<ChannelCorrection> settled, std::uint64_t frames_in_file) {
    if (settled.size() > frames_in_file) settled.resize(frames_in_file);
    {
      std::lock_guard lock(mutex_);
      if (settled.size() <= settled_.size()) return;
      // Settled corrections never change; should some all the same, the
      // stream does not agree with any plan.
      if (!same_corrections(settled.data(), settled_.data(), settled_.size())) {
        conflicting_ = true;
        return;
      }
      settled_ = std::move(settled);
    }
    changed_.notify_all();
  }
  // Whether every correction settled so far, and so every frame handed
  // out, is the one that `all` (the whole clip's plan) gives its frame.
  bool agrees_with(const std::vector<ChannelCorrection>& all) {
    std::lock_guard lock(mutex_);
    return !conflicting_ && !all.empty() && settled_.size() <= all.size() &&
           same_corrections(settled_.data(), all.data(), settled_.size());
  }
  // Every frame is in the file and `all` is the whole clip's plan (kept
  // alive by the caller until the stream has ended).
  void finish(const std::vector<ChannelCorrection>& all) {
    {
      std::lock_guard lock(mutex_);
      all_ = &all;
    }
    changed_.notify_all();
  }
  // The stream stops at the next frame not handed out yet.
  void abandon() {
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
    }
    changed_.notify_all();
  }

  std::optional<ChannelCorrection> wait_for(std::size_t frame) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return frame < settled_.size() || all_ || abandoned_; });
    if (abandoned_) return std::nullopt;
    if (all_) return (*all_)[std::min(frame, all_->size() - 1)];
    return settled_[frame];
  }
  // Whether any frame may have been handed out.
  bool settled_any() { return known_count() > 0; }

  bool known(std::size_t frame) override {
    std::lock_guard lock(mutex_);
    return frame < settled_.size() || all_ || abandoned_;
  }

 private:
  std::size_t known_count() {
    std::lock_guard lock(mutex_);
    return settled_.size();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ChannelCorrection> settled_;
  const std::vector<ChannelCorrection>* all_ = nullptr;
  bool abandoned_ = false;
  bool conflicting_ = false;
};

// Streams the kept frames into the encoder on a thread of its own while the
// analysis still writes them. It reads through a descriptor of its own (the
// decoder writes through the shared one, whose offset must not move).
class EarlyStream {
 public:
  EarlyStream(const FrameSpill& spill, int to, const VideoSizeInfo& size)
      : from_(::open(fmt::format("/proc/self/fd/{}", spill.fd()).c_str(), O_RDONLY | O_CLOEXEC)) {
    if (!from_.valid()) return;
    thread_ = std::thread([this, to, shape = FrameShape{size.width, size.height, size.matrix}] {
      streamed_ = stream_frames(from_.get(), to, corrections_, shape, kCorrectingThreads);
    });
  }
  ~EarlyStream() { stop(); }

  bool running() const { return thread_.joinable(); }
  SettlingCorrections& corrections() { return corrections_; }
  // Stops the stream at the next frame not handed out yet.
  void stop() {
    if (!thread_.joinable()) return;
    corrections_.abandon();
    thread_.join();
  }
  // Waits for the end of the stream (after `corrections().finish`).
  Streamed finish() {
    thread_.join();
    return streamed_;
  }

 private:
  platform::UniqueFd from_;
  SettlingCorrections corrections_;
  Streamed streamed_;
  std::thread thread_;
};

}  // namespace

Result<ColourPassResult> stabilise_colours(const fs::path& ffmpeg, const fs::path& video,
                                           const fs::path& temp_output, bool colour_stabilise,
                                           std::optional<std::uint64_t> spill_limit) {
  std::error_code ec;
  if (!fs::exists(video, ec)) return fail("Video not found: " + video.string());

  fs::path spill_folder = temp_output.parent_path();
  if (spill_folder.empty()) spill_folder = ".";
  auto spill = FrameSpill::create(spill_folder,
                                  spill_limit.value_or(FrameSpill::default_limit(spill_folder)));
  // An encoder reading its standard input is started while the analysis
  // goes on, and the kept frames whose corrections are already settled are
  // streamed into it meanwhile. With the drift pass, which gives every
  // frame to such an encoder, it starts once the pass is certain or, for
  // the kept frames, likely. In seam-check mode it starts only for kept
  // frames, once some flicker frame is certain for a video no longer than
  // it says. (A start that fails is tried again below, where its error is
  // reported.)
  std::unique_ptr<StreamEncoder> encoder;
  std::optional<EarlyStream> early_stream;  // ends before the encoder does
  std::size_t early_frame_bytes = 0;
  std::size_t next_settling = 0;
  std::optional<std::size_t> frames_at_most;  // as the video says
  auto settled_so_far = [&](const std::vector<FrameStats>& stats) {
    return colour_stabilise ? settled_corrections(stats, frames_at_most)
                            : settled_flicker_corrections(stats, frames_at_most.value_or(0));
  };
  auto on_analysed = [&](const std::vector<FrameStats>& stats, std::string_view stream_lines) {
    std::vector<ChannelCorrection> settled;  // when the start has worked them out already
    if (!early_stream) {
      if (encoder) return false;  // started during an analysis before this one
      std::optional<VideoSizeInfo> size;
      if (colour_stabilise) {
        // Before its length makes the drift pass certain, the encoder
        // starts only for frames to stream, of a video that says it is
        // long enough.
        if (stats.size() < kDriftMinFrames && (!spill || stats.size() < 2 * kReferenceFrames + 2))
          return true;
        size = parse_video_size(stream_lines);
        if (!size) return true;
        if (stats.size() < kDriftMinFrames && !promises_drift(stream_lines, *size)) return true;
        frames_at_most = promised_frames_at_most(stream_lines, *size);
      } else {
        if (!spill) return false;
        // Looked at again as the clip grows by a sixteenth.
        if (stats.size() < next_settling) return true;
        next_settling = stats.size() + std::max<std::size_t>(8, stats.size() / 16);
        size = parse_video_size(stream_lines);
        if (!size) return true;
        const auto at_most = promised_frames_at_most(stream_lines, *size);
        if (!at_most) return false;
        frames_at_most = *at_most;
        settled = settled_so_far(stats);
        if (settled.empty()) return true;
        next_settling = 0;
      }
      auto started = StreamEncoder::start(ffmpeg, video, temp_output, *size);
      if (!started) return false;
      encoder = std::move(*started);
      if (!spill) return false;
      early_stream.emplace(*spill, encoder->input(), *size);
      if (!early_stream->running()) {
        early_stream.reset();
        return false;
      }
      early_frame_bytes = yuv420_frame_bytes(size->width, size->height);
    }
    // Settling costs a plan of the clip so far, so it is worked out again
    // only as the clip grows by a quarter (the analysis runs several times
    // as fast as the encoder, which stays behind it anyway).
    if (stats.size() >= next_settling) {
      if (settled.empty()) settled = settled_so_far(stats);
      early_stream->corrections().analysed(std::move(settled), spill->size() / early_frame_bytes);
      next_settling = stats.size() + std::max<std::size_t>(8, stats.size() / 4);
    }
    return true;
  };
  Analysis analysis = ZTRY(analyse(ffmpeg, video, spill ? &*spill : nullptr, on_analysed));
  if (early_stream && !analysis.frames_kept) {
    // Frames from a decode that did not end well may be wrong: an encoder
    // that was given any starts over.
    const bool given_frames = early_stream->corrections().settled_any();
    early_stream.reset();
    if (given_frames) encoder.reset();
  }
  if (spill && !analysis.frames_kept) {
    spill.reset();
    analysis = ZTRY(analyse(ffmpeg, video, nullptr, on_analysed));
  }
  const PassPlan plan = plan_corrections(std::move(analysis.stats), colour_stabilise);
  if (early_stream && !early_stream->corrections().agrees_with(plan.corrections)) {
    // Started for a video shorter or longer than it said: frames it was
    // given may not be right, or there is nothing to do.
    early_stream.reset();
    encoder.reset();
  }
  // The kept frames that only have flicker frames to mend and no stream
  // begun are mended in place below, and the encoder reads them itself.
  if (encoder && spill && !plan.drift && !early_stream) encoder.reset();
  if (plan.corrections.empty()) return ColourPassResult{};
  const auto& fixes = plan.fixes;
  const auto& corrections = plan.corrections;
  const bool drift = plan.drift;

  const auto size = parse_video_size(analysis.stream_text);
  if (!size) return fail("Could not read the video size from ffmpeg");
  const std::size_t frame_bytes = yuv420_frame_bytes(size->width, size->height);
  auto discard_temp = [&] {
    std::error_code ignored;
    fs::remove(temp_output, ignored);
  };
  auto result = [&](std::uint64_t written) {
    return ColourPassResult{.rewritten = true,
                            .frames_written = written,
                            .flicker_frames_fixed = fixes.size(),
                            .max_gain_change = max_gain_deviation(corrections)};
  };

  // Only flicker frames to mend: they are mended in the kept file, which the
  // encoder then reads by itself.
  if (spill && !drift && !early_stream) {
    Yuv420Corrector corrector(size->width, size->height, size->matrix);
    const std::uint64_t written =
        ZTRY(correct_in_place(spill->fd(), spill->size(), corrections, frame_bytes, corrector));
    if (::lseek(spill->fd(), 0, SEEK_SET) != 0) return fail(errno_text(errno));
    auto [encoder, encode_job] = ZTRY(platform::spawn_in_new_job(
        encoder_options(ffmpeg, video, temp_output, *size, spill->fd())));
    auto encoded = encoder.wait();
    if (!encoded) return fail(encoded.error());
    if (!encoded->success() || written == 0 || !path_is_file(temp_output)) {
      discard_temp();
      return fail("ffmpeg could not write the colour-stabilised video");
    }
    return result(written);
  }

  // Every frame to correct, no kept frames, or their stream begun: frames
  // are corrected on their way to the encoder, so that the correcting
  // overlaps the encoding. They come from the kept file (their stream may
  // have begun already), or else from a second decode.
  if (encoder && !encoder->takes(*size)) {
    early_stream.reset();
    encoder.reset();
  }
  auto decode_job = platform::create_kill_on_close_job();
  std::optional<platform::GuardedChild> decoder;
  platform::UniqueFd decoded;
  Streamed streamed;
  if (early_stream) {
    encoder->hand_over();
    early_stream->corrections().finish(corrections);
    streamed = early_stream->finish();
  } else {
    int frames_in = -1;
    if (spill) {
      if (::lseek(spill->fd(), 0, SEEK_SET) != 0) return fail(errno_text(errno));
      frames_in = spill->fd();
    } else {
      decoder.emplace(
          ZTRY(platform::spawn_guarded_process(decode_job, decoder_options(ffmpeg, video))));
      decoded = decoder->take_stdout();
      if (!decoded.valid()) return fail("ffmpeg stdout unavailable");
      widen_pipe(decoded.get());
      frames_in = decoded.get();
    }
    if (!encoder) encoder = ZTRY(StreamEncoder::start(ffmpeg, video, temp_output, *size));
    encoder->hand_over();
    CorrectionList list(corrections);
    streamed = stream_frames(frames_in, encoder->input(), list,
                             {.width = size->width, .height = size->height, .matrix = size->matrix},
                             kCorrectingThreads);
  }
  encoder->end_input();
  // A decoder left with frames nobody reads would block on its full pipe:
  // end it before waiting for either.
  decode_job.terminate();
  decoded.reset();
  if (decoder) (void)decoder->wait();
  auto encoded = encoder->wait();
  if (streamed.read_error) {
    discard_temp();
    return fail(*streamed.read_error);
  }
  if (!encoded) return fail(encoded.error());
  if (streamed.write_error) {
    discard_temp();
    return fail("ffmpeg stopped accepting frames: " + *streamed.write_error);
  }
  if (!encoded->success() || streamed.written == 0 || !path_is_file(temp_output)) {
    discard_temp();
    return fail("ffmpeg could not write the colour-stabilised video");
  }
  return result(streamed.written);
}

Result<std::string> stabilise_output_colours(const fs::path& ffmpeg, const fs::path& output,
                                             bool colour_stabilise) {
  fs::path temp = output;
  temp.replace_extension("color.tmp.mp4");
  const auto result = ZTRY(stabilise_colours(ffmpeg, output, temp, colour_stabilise));
  if (!result.rewritten) return std::string("seam check: no flicker frames found, file unchanged");

  std::error_code rename_error;
  fs::rename(temp, output, rename_error);
  if (rename_error) {
    std::error_code copy_error;
    fs::copy_file(temp, output, fs::copy_options::overwrite_existing, copy_error);
    std::error_code ignored;
    fs::remove(temp, ignored);
    if (copy_error) return fail(rename_error.message() + "; " + copy_error.message());
  }
  return fmt::format(
      "finishing pass: {} frames, {} flicker frame(s) fixed, max gain change {:.1f}%",
      result.frames_written, result.flicker_frames_fixed, 100.0f * result.max_gain_change);
}

}  // namespace zorvane::media
