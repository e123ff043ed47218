#include "media/color_match.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/trim.h"
#include "base/utf8.h"
#include "media/ffmpeg.h"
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

// Frames are megabytes; a larger pipe buffer saves most of the wake-ups.
void widen_pipe(int fd) { ::fcntl(fd, F_SETPIPE_SZ, 1 << 20); }

std::string errno_text(int err) { return std::system_category().message(err); }

enum class ReadOutcome { full, end, error };

// Fills `buffer` completely, or reports the end of the stream (a partial
// frame counts as the end) or a read error (errno kept).
ReadOutcome read_frame(int fd, std::uint8_t* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadOutcome::error;
    }
    if (n == 0) return ReadOutcome::end;
    got += static_cast<std::size_t>(n);
  }
  return ReadOutcome::full;
}

// Reads decoded frames on a thread of its own, a few frames ahead, so that
// reading the decoder overlaps with correcting and writing to the encoder.
class FrameReader {
 public:
  FrameReader(int fd, std::size_t frame_bytes) : fd_(fd) {
    for (auto& slot : slots_) {
      slot.assign(frame_bytes, 0);
      free_.push_back(&slot);
    }
    thread_ = std::thread([this] { run(); });
  }
  // REQUIRES: the decoder has ended or will end (its job terminated), so a
  // read in progress returns.
  ~FrameReader() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // The next whole frame, or nullptr at the end of the stream or after a
  // read error (see error()).
  std::vector<std::uint8_t>* next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !full_.empty() || finished_; });
    if (full_.empty()) return nullptr;
    auto* frame = full_.front();
    full_.pop_front();
    return frame;
  }
  void give_back(std::vector<std::uint8_t>* frame) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(frame);
    }
    changed_.notify_all();
  }
  std::optional<std::string> error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  void run() {
    for (;;) {
      std::vector<std::uint8_t>* slot = nullptr;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !free_.empty() || stopping_; });
        if (stopping_) break;
        slot = free_.front();
        free_.pop_front();
      }
      const auto outcome = read_frame(fd_, slot->data(), slot->size());
      const int err = errno;
      std::lock_guard lock(mutex_);
      if (outcome == ReadOutcome::full) {
        full_.push_back(slot);
      } else {
        if (outcome == ReadOutcome::error) error_ = errno_text(err);
        break;
      }
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

  int fd_;
  std::array<std::vector<std::uint8_t>, 3> slots_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>*> free_, full_;
  bool stopping_ = false;
  bool finished_ = false;
  std::optional<std::string> error_;
  std::thread thread_;
};

bool is_identity(const ChannelCorrection& c) {
  for (int i = 0; i < 3; ++i)
    if (c.gain[i] != 1.0f || c.offset[i] != 0.0f) return false;
  return true;
}

// The identity gives table[v] = v, so identity frames are passed through
// untouched by the caller.
void apply(const ChannelCorrection& corr, std::array<std::array<std::uint8_t, 256>, 3>& table,
           std::vector<std::uint8_t>& frame) {
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) {
      const float mapped = static_cast<float>(v) * corr.gain[c] + corr.offset[c] + 0.5f;
      table[c][v] = static_cast<std::uint8_t>(std::clamp(mapped, 0.0f, 255.0f));
    }
  std::uint8_t* p = frame.data();
  const std::uint8_t* end = p + frame.size() - frame.size() % 3;
  for (; p != end; p += 3) {
    p[0] = table[0][p[0]];
    p[1] = table[1][p[1]];
    p[2] = table[2][p[2]];
  }
}

platform::ProcessOptions decoder_options(const fs::path& ffmpeg, const fs::path& video,
                                         bool analysis) {
  std::vector<std::string> args = {"-v", "error", "-i", ffmpeg_file_arg(video)};
  if (analysis) {
    args.push_back("-vf");
    args.push_back(fmt::format("scale={}:{}", kAnalysisWidth, kAnalysisHeight));
  }
  for (const char* item : {"-f", "rawvideo", "-pix_fmt", "rgb24", "-"}) args.push_back(item);
  return {.program = ffmpeg,
          .args = std::move(args),
          .stdin_mode = platform::Stdio::null,
          .stdout_mode = platform::Stdio::pipe,
          .stderr_mode = platform::Stdio::null};
}

Result<std::vector<FrameStats>> analyse(const fs::path& ffmpeg, const fs::path& video) {
  auto job = platform::create_kill_on_close_job();
  auto child = ZTRY(platform::spawn_guarded_process(job, decoder_options(ffmpeg, video, true)));
  platform::UniqueFd out = child.take_stdout();
  if (!out.valid()) return fail("ffmpeg stdout unavailable");
  widen_pipe(out.get());
  std::vector<std::uint8_t> frame(kAnalysisFrameBytes);
  std::vector<FrameStats> stats;
  for (;;) {
    const auto outcome = read_frame(out.get(), frame.data(), frame.size());
    if (outcome == ReadOutcome::error) return fail(errno_text(errno));
    if (outcome == ReadOutcome::end) break;
    stats.push_back(frame_stats(frame.data(), kAnalysisPixels));
  }
  out.reset();
  (void)child.wait();
  return stats;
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

std::vector<FlickerFix> find_flicker_frames(const std::vector<FrameStats>& stats) {
  const std::size_t n = stats.size();
  if (n < kMinFlickerFrames) return {};
  std::vector<double> score(n, 0.0);  // 0 at both ends
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double l = std::fabs(level(stats[i]) - (level(stats[i - 1]) + level(stats[i + 1])) / 2);
    const double s =
        std::fabs(contrast(stats[i]) - (contrast(stats[i - 1]) + contrast(stats[i + 1])) / 2);
    score[i] = l + s;
  }
  std::vector<double> sorted(score.begin() + 1, score.end() - 1);
  std::sort(sorted.begin(), sorted.end());
  const double threshold = std::max(6 * sorted[sorted.size() / 2], kFlickerFloor);

  std::vector<FlickerFix> fixes;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double v = score[i];
    const double neighbour_change = std::fabs(level(stats[i + 1]) - level(stats[i - 1])) +
                                    std::fabs(contrast(stats[i + 1]) - contrast(stats[i - 1]));
    if (v < threshold || v < kNeighbourFactor * neighbour_change || v < score[i - 1] ||
        v < score[i + 1])
      continue;
    FlickerFix fix{.frame = i, .correction = {}};
    for (int c = 0; c < 3; ++c) {
      const double target = (stats[i - 1].mean[c] + stats[i + 1].mean[c]) / 2;
      double gain = 1.0;
      if (stats[i].spread[c] > kFlatSpread)
        gain = std::clamp(
            (stats[i - 1].spread[c] + stats[i + 1].spread[c]) / 2 / stats[i].spread[c], 0.8, 1.25);
      fix.correction.gain[c] = static_cast<float>(gain);
      fix.correction.offset[c] = static_cast<float>(target - stats[i].mean[c] * gain);
    }
    fixes.push_back(fix);
  }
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

std::vector<ChannelCorrection> drift_corrections(const std::vector<FrameStats>& stats) {
  const std::size_t n = stats.size();
  std::vector<ChannelCorrection> out(n);
  if (n < kDriftMinFrames) return out;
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
  return VideoSizeInfo{size->width, size->height, rate.value_or("24")};
}

float max_gain_deviation(const std::vector<ChannelCorrection>& corrections) {
  float largest = 0.0f;
  for (const auto& c : corrections)
    for (float g : c.gain) largest = std::max(largest, std::fabs(g - 1.0f));
  return largest;
}

Result<ColourPassResult> stabilise_colours(const fs::path& ffmpeg, const fs::path& video,
                                           const fs::path& temp_output, bool colour_stabilise) {
  std::error_code ec;
  if (!fs::exists(video, ec)) return fail("Video not found: " + video.string());

  auto stats = ZTRY(analyse(ffmpeg, video));
  const std::size_t n = stats.size();
  const auto fixes = find_flicker_frames(stats);
  const bool drift = colour_stabilise && n >= kDriftMinFrames;
  if (!drift && fixes.empty()) return ColourPassResult{};

  std::vector<ChannelCorrection> corrections(n);
  for (const auto& fix : fixes) {
    corrections[fix.frame] = fix.correction;
    // The drift pass must not see the flicker.
    stats[fix.frame] = average(stats[fix.frame - 1], stats[fix.frame + 1]);
  }
  if (drift) {
    const auto d = drift_corrections(stats);
    for (std::size_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) {
        corrections[i].offset[c] = d[i].gain[c] * corrections[i].offset[c] + d[i].offset[c];
        corrections[i].gain[c] = d[i].gain[c] * corrections[i].gain[c];
      }
  }

  const auto probe_text = ZTRY(ffmpeg_input_info(ffmpeg, video));
  const auto size = parse_video_size(probe_text);
  if (!size) return fail("Could not read the video size from ffmpeg");

  auto decode_job = platform::create_kill_on_close_job();
  auto decoder =
      ZTRY(platform::spawn_guarded_process(decode_job, decoder_options(ffmpeg, video, false)));
  platform::UniqueFd frames_in = decoder.take_stdout();
  if (!frames_in.valid()) return fail("ffmpeg stdout unavailable");
  auto encode = ZTRY(platform::spawn_in_new_job(
      {.program = ffmpeg,
       .args = {"-v",        "error",      "-y",
                "-f",        "rawvideo",   "-pix_fmt",
                "rgb24",     "-s",         fmt::format("{}x{}", size->width, size->height),
                "-r",        size->rate,   "-i",
                "-",         "-i",         ffmpeg_file_arg(video),
                "-map",      "0:v:0",      "-map",
                "1:a?",      "-c:v",       "libx264",
                "-crf",      "16",         "-pix_fmt",
                "yuv420p",   "-c:a",       "copy",
                "-movflags", "+faststart", ffmpeg_file_arg(temp_output)},
       .stdin_mode = platform::Stdio::pipe,
       .stdout_mode = platform::Stdio::null,
       .stderr_mode = platform::Stdio::null}));
  auto& [encoder, encode_job] = encode;
  platform::UniqueFd frames_out = encoder.take_stdin();
  if (!frames_out.valid()) return fail("ffmpeg stdin unavailable");
  widen_pipe(frames_in.get());
  widen_pipe(frames_out.get());

  const std::size_t frame_bytes = static_cast<std::size_t>(size->width) * size->height * 3;
  std::array<std::array<std::uint8_t, 256>, 3> table{};
  std::uint64_t written = 0;
  std::optional<std::string> write_error;
  std::optional<std::string> read_error;
  {
    FrameReader reader(frames_in.get(), frame_bytes);
    for (std::size_t k = 0;; ++k) {
      std::vector<std::uint8_t>* frame = reader.next();
      if (!frame) {
        read_error = reader.error();
        break;
      }
      const auto& corr = corrections[std::min(k, n - 1)];
      if (!is_identity(corr)) apply(corr, table, *frame);
      auto sent = platform::write_all(
          frames_out.get(),
          std::string_view(reinterpret_cast<const char*>(frame->data()), frame->size()));
      reader.give_back(frame);
      if (!sent) {
        write_error = sent.error();
        break;
      }
      ++written;
    }
    frames_out.reset();  // the encoder sees the end of its input
    // A decoder left with frames nobody reads would block on its full pipe
    // (and keep the reader waiting): end it before waiting for either.
    decode_job.terminate();
  }
  frames_in.reset();
  (void)decoder.wait();
  auto encoded = encoder.wait();
  auto discard_temp = [&] {
    std::error_code ignored;
    fs::remove(temp_output, ignored);
  };
  if (read_error) {
    discard_temp();
    return fail(*read_error);
  }
  if (!encoded) return fail(encoded.error());
  if (write_error) {
    discard_temp();
    return fail("ffmpeg stopped accepting frames: " + *write_error);
  }
  if (!encoded->success() || written == 0 || !path_is_file(temp_output)) {
    discard_temp();
    return fail("ffmpeg could not write the colour-stabilised video");
  }
  return ColourPassResult{.rewritten = true,
                          .frames_written = written,
                          .flicker_frames_fixed = fixes.size(),
                          .max_gain_change = max_gain_deviation(corrections)};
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
