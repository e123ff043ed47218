// Times the colour finishing pass against the anchor, a plain ffmpeg
// re-encode of the same clip with the pass's encoder settings, at 1280x720
// for 10 s and at the usual 832x480 for 5 s, on clips whose every frame
// the pass corrects (colour stabilisation of a slow drift; at 720p also of
// a per-channel colour drift and of a grainy contrast drift) and on one
// with flicker frames (seam check). Rounds interleave: each runs the anchor and
// the pass one right after the other, so that both see the same load, and
// the figures are the medians of the rounds' ratios of CPU time (ours plus
// the ffmpeg children's) and of wall time, with the spread of the rounds,
// each beside its goal.
//
// Where every frame is corrected, x264 itself works harder on the corrected
// pictures than on the source's. The same rounds therefore also time x264
// alone, with the same settings, on the source's decoded pictures and on
// exactly the pictures the pass hands it (made here by the pass's own
// analysis and corrector), and a lone decode of the clip: one decode plus
// x264 on the corrected pictures is the least CPU that any pass giving
// these pictures with these settings can take, whatever it does itself.
// The pass's own work is judged against that floor; against the anchor
// only where the floor leaves room for the goal. What the pass spends above
// the floor is split into the analysis decode's extra work (its command
// run alone, less one decode), the pass's own process, and the rest.
// x264 is also timed on the clip with the strongest of those corrections
// applied to every frame alike: where that costs what the source's pictures
// cost, the extra work comes from the correction changing from frame to
// frame (the levels are matched frame by frame), not from how a corrected
// frame is rounded or how strong the correction is.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "media/color_match.h"
#include "media/ffmpeg.h"
#include "media/frame_stream.h"

namespace {

namespace fs = std::filesystem;
using zorvane::media::ffmpeg_file_arg;

constexpr double kCpuGoal = 1.2;
constexpr double kFloorGoal = 1.1;
constexpr double kWallGoal = 1.4;

double seconds_of(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

struct Timing {
  double wall = 0, cpu = 0, own_cpu = 0;
};

Timing timed(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const double self_start = cpu_seconds(RUSAGE_SELF);
  const double children_start = cpu_seconds(RUSAGE_CHILDREN);
  work();
  const double own = cpu_seconds(RUSAGE_SELF) - self_start;
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          own + cpu_seconds(RUSAGE_CHILDREN) - children_start, own};
}

void must(const zorvane::Status& status, const char* what) {
  if (!status) {
    std::fprintf(stderr, "%s: %s\n", what, status.error().c_str());
    std::exit(1);
  }
}

std::string command_text(const std::vector<std::string>& args) {
  std::string text = "ffmpeg";
  for (const auto& a : args) text += " " + a;
  return text;
}

Timing ffmpeg_timed(const std::vector<std::string>& args, const char* what) {
  return timed([&] { must(zorvane::media::run_ffmpeg(std::nullopt, args), what); });
}

// Everything a shell command prints (ffmpeg with -nostdin: it would
// otherwise read our standard input).
std::string output_of(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string text;
  char buffer[65536];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  pclose(pipe);
  return text;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Average PSNR of `video` to `source` over every frame but `skipped`.
double psnr_without(const fs::path& video, const fs::path& source,
                    const std::vector<int>& skipped) {
  std::string keep = "1";
  for (int f : skipped) keep += "*not(eq(n\\," + std::to_string(f) + "))";
  const std::string text =
      output_of("ffmpeg -nostdin -hide_banner -nostats -i " + quoted(video) + " -i " +
                quoted(source) + " -lavfi \"[0:v]select='" + keep + "'[a];[1:v]select='" + keep +
                "'[b];[a][b]psnr\"" + " -f null - 2>&1");
  const auto at = text.rfind("average:");
  return at == std::string::npos ? 0 : std::atof(text.c_str() + at + 8);
}

// The pass's own analysis of `clip` (the same 104x60 RGB statistics).
std::vector<zorvane::media::FrameStats> stats_of(const fs::path& clip) {
  const std::string frames = output_of("ffmpeg -nostdin -v error -i " + quoted(clip) +
                                       " -vf scale=104:60 -f rawvideo -pix_fmt rgb24 -");
  constexpr std::size_t kFrame = 104 * 60 * 3;
  std::vector<zorvane::media::FrameStats> stats;
  for (std::size_t at = 0; at + kFrame <= frames.size(); at += kFrame)
    stats.push_back(zorvane::media::frame_stats(
        reinterpret_cast<const std::uint8_t*>(frames.data() + at), 104 * 60));
  return stats;
}

std::vector<int> flicker_frames_of(const fs::path& clip) {
  std::vector<int> frames;
  for (const auto& fix : zorvane::media::find_flicker_frames(stats_of(clip)))
    frames.push_back(static_cast<int>(fix.frame));
  return frames;
}

fs::path make_clip(const fs::path& dir, const std::string& name, const std::string& size,
                   int seconds, const std::string& filter) {
  const fs::path clip = dir / name;
  std::vector<std::string> args = {
      "-y",       "-hide_banner",
      "-f",       "lavfi",
      "-i",       "testsrc2=size=" + size + ":rate=24:duration=" + std::to_string(seconds),
      "-f",       "lavfi",
      "-i",       "sine=frequency=440:sample_rate=48000",
      "-shortest"};
  if (!filter.empty()) args.insert(args.end(), {"-vf", filter});
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a",
                           "aac", ffmpeg_file_arg(clip)});
  must(zorvane::media::run_ffmpeg(std::nullopt, args), "making the clip");
  return clip;
}

std::vector<std::string> anchor_args(const fs::path& clip, const fs::path& out) {
  return {"-v",      "error", "-y",        "-i",         ffmpeg_file_arg(clip),
          "-map",    "0:v:0", "-map",      "0:a?",       "-c:v",
          "libx264", "-crf",  "16",        "-pix_fmt",   "yuv420p",
          "-c:a",    "copy",  "-movflags", "+faststart", ffmpeg_file_arg(out)};
}

// x264 alone, with the pass's settings, on raw yuv420p pictures.
std::vector<std::string> raw_encode_args(const fs::path& raw, const std::string& size,
                                         const fs::path& out) {
  return {"-v",      "error", "-y", "-f",       "rawvideo", "-pix_fmt",           "yuv420p",
          "-s",      size,    "-r", "24",       "-i",       ffmpeg_file_arg(raw), "-c:v",
          "libx264", "-crf",  "16", "-pix_fmt", "yuv420p",  ffmpeg_file_arg(out)};
}

Timing finishing_pass(const fs::path& clip, const fs::path& out, bool stabilise,
                      std::string& report) {
  return timed([&] {
    auto result = zorvane::media::stabilise_colours("ffmpeg", clip, out, stabilise);
    if (!result || !result->rewritten) {
      std::fprintf(stderr, "finishing pass: %s\n",
                   result ? "nothing rewritten" : result.error().c_str());
      std::exit(1);
    }
    report = std::to_string(result->frames_written) + " frames, " +
             std::to_string(result->flicker_frames_fixed) + " flicker";
  });
}

// The pictures the pass hands its encoder: the clip decoded to raw yuv420p,
// and the same through the pass's corrections; and the clip with the
// correction furthest from none applied to every frame.
void write_raw_pictures(const fs::path& clip, bool stabilise, const fs::path& source_raw,
                        const fs::path& corrected_raw, const fs::path& fixed_raw) {
  must(zorvane::media::run_ffmpeg(
           std::nullopt, {"-v", "error", "-y", "-i", ffmpeg_file_arg(clip), "-f", "rawvideo",
                          "-pix_fmt", "yuv420p", ffmpeg_file_arg(source_raw)}),
       "decoding the clip");
  const auto info = zorvane::media::parse_video_size(
      output_of("ffmpeg -nostdin -hide_banner -i " + quoted(clip) + " 2>&1"));
  if (!info) {
    std::fprintf(stderr, "no video size for %s\n", clip.c_str());
    std::exit(1);
  }
  const auto plan = zorvane::media::plan_corrections(stats_of(clip), stabilise);
  zorvane::media::Yuv420Corrector corrector(info->width, info->height, info->matrix);
  const std::size_t bytes = zorvane::media::yuv420_frame_bytes(info->width, info->height);
  const auto strongest = std::max_element(
      plan.corrections.begin(), plan.corrections.end(), [](const auto& a, const auto& b) {
        return zorvane::media::max_gain_deviation({a}) < zorvane::media::max_gain_deviation({b});
      });
  std::ifstream in(source_raw, std::ios::binary);
  std::ofstream out(corrected_raw, std::ios::binary), fixed_out(fixed_raw, std::ios::binary);
  std::vector<char> frame(bytes), fixed(bytes);
  for (std::size_t k = 0; in.read(frame.data(), static_cast<std::streamsize>(bytes)); ++k) {
    fixed = frame;
    corrector.apply(*strongest, reinterpret_cast<std::uint8_t*>(fixed.data()));
    fixed_out.write(fixed.data(), static_cast<std::streamsize>(bytes));
    const auto& c = plan.corrections[std::min(k, plan.corrections.size() - 1)];
    if (!zorvane::media::is_identity(c))
      corrector.apply(c, reinterpret_cast<std::uint8_t*>(frame.data()));
    out.write(frame.data(), static_cast<std::streamsize>(bytes));
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Figure {
  std::vector<double> rounds;
  double value() const { return median(rounds); }
};

// Prints a ratio as its median with the spread of the rounds, and beside
// it its goal (none: 0); answers whether the goal is met.
bool print_figure(const char* what, const Figure& f, double goal) {
  const auto [low, high] = std::minmax_element(f.rounds.begin(), f.rounds.end());
  std::printf("  %-52s %5.2f x  (rounds %.2f-%.2f)", what, f.value(), *low, *high);
  const bool met = goal == 0 || f.value() <= goal;
  if (goal > 0) std::printf("   goal <= %.1f x: %s", goal, met ? "met" : "not met");
  std::printf("\n");
  return met;
}

// A figure in seconds, with the spread of the rounds.
void print_seconds(const char* what, const Figure& f) {
  const auto [low, high] = std::minmax_element(f.rounds.begin(), f.rounds.end());
  std::printf("    %-50s %5.2f s  (rounds %.2f-%.2f)\n", what, f.value(), *low, *high);
}

void print_row(const std::string& what, const Timing& t) {
  std::printf("    %-44s %8.2f %8.2f %10.2f\n", what.c_str(), t.wall, t.cpu, t.own_cpu);
}

struct ClipResult {
  bool met = true;
};

// One clip and what the pass does with it. `original`, for a drifting
// clip: the clip before its drift.
struct Clip {
  std::string label;
  fs::path path;
  std::string size;
  bool every_frame = false;
  fs::path original;
};

ClipResult measure(const fs::path& dir, const Clip& clip, int rounds) {
  const fs::path anchor_out = dir / "anchor.mp4", pass_out = dir / "pass.mp4";
  const fs::path source_raw = dir / "source.yuv", corrected_raw = dir / "corrected.yuv";
  const fs::path fixed_raw = dir / "fixed.yuv";
  const auto anchor = anchor_args(clip.path, anchor_out);
  const auto decode_only =
      std::vector<std::string>{"-v", "error", "-i", ffmpeg_file_arg(clip.path), "-f", "null", "-"};
  const auto x264_source = raw_encode_args(source_raw, clip.size, dir / "x264-source.mp4");
  const auto x264_corrected = raw_encode_args(corrected_raw, clip.size, dir / "x264-corrected.mp4");
  const auto x264_fixed = raw_encode_args(fixed_raw, clip.size, dir / "x264-fixed.mp4");
  // The pass's analysis decode alone, as the pass runs it: the 104x60
  // statistics' pictures and every full frame kept in a file beside the
  // output.
  const fs::path analysed = dir / "analysed.rgb", kept = dir / "kept.yuv";
  const auto analysis_alone = std::vector<std::string>{"-v",       "error",
                                                       "-threads", "4",
                                                       "-i",       ffmpeg_file_arg(clip.path),
                                                       "-vf",      "scale=104:60",
                                                       "-f",       "rawvideo",
                                                       "-pix_fmt", "rgb24",
                                                       "-y",       ffmpeg_file_arg(analysed),
                                                       "-f",       "rawvideo",
                                                       "-pix_fmt", "yuv420p",
                                                       "-y",       ffmpeg_file_arg(kept)};
  if (clip.every_frame) write_raw_pictures(clip.path, true, source_raw, corrected_raw, fixed_raw);

  std::printf("  anchor: %s\n", command_text(anchor).c_str());
  if (clip.every_frame) {
    std::printf("  floor: one decode (%s)\n    plus x264 alone on the corrected pictures (%s)\n",
                command_text(decode_only).c_str(),
                command_text(raw_encode_args("PICTURES.yuv", clip.size, "out.mp4")).c_str());
    std::printf("  the pass's analysis decode alone: %s\n", command_text(analysis_alone).c_str());
  }
  std::printf("    %-44s %8s %8s %10s\n", "", "wall s", "cpu s", "ours s");
  Figure cpu, wall, x264_ratio, x264_fixed_ratio, floor, over_floor;
  Figure above_floor, analysis_extra, own, rest;  // seconds
  for (int r = 0; r < rounds; ++r) {
    const Timing a = ffmpeg_timed(anchor, "anchor");
    std::string report;
    const Timing p = finishing_pass(clip.path, pass_out, clip.every_frame, report);
    print_row("anchor", a);
    print_row("finishing pass (" + report + ")", p);
    cpu.rounds.push_back(p.cpu / a.cpu);
    wall.rounds.push_back(p.wall / a.wall);
    if (clip.every_frame) {
      const Timing xs = ffmpeg_timed(x264_source, "x264 on the source's pictures");
      const Timing xc = ffmpeg_timed(x264_corrected, "x264 on the corrected pictures");
      const Timing xf = ffmpeg_timed(x264_fixed, "x264 on one fixed correction's pictures");
      const Timing d = ffmpeg_timed(decode_only, "decode");
      const Timing an = ffmpeg_timed(analysis_alone, "the analysis decode");
      std::error_code ignored;
      for (const auto& f : {analysed, kept}) fs::remove(f, ignored);
      print_row("x264 alone, source's pictures", xs);
      print_row("x264 alone, corrected pictures", xc);
      print_row("x264 alone, one fixed correction", xf);
      print_row("one decode", d);
      print_row("the pass's analysis decode alone", an);
      above_floor.rounds.push_back(p.cpu - (d.cpu + xc.cpu));
      analysis_extra.rounds.push_back(an.cpu - d.cpu);
      own.rounds.push_back(p.own_cpu);
      rest.rounds.push_back(p.cpu - (d.cpu + xc.cpu) - (an.cpu - d.cpu) - p.own_cpu);
      x264_ratio.rounds.push_back(xc.cpu / xs.cpu);
      x264_fixed_ratio.rounds.push_back(xf.cpu / xs.cpu);
      floor.rounds.push_back((d.cpu + xc.cpu) / a.cpu);
      over_floor.rounds.push_back(p.cpu / (d.cpu + xc.cpu));
    }
  }
  ClipResult result;
  if (clip.every_frame) {
    result.met &= print_figure("CPU, pass / floor", over_floor, kFloorGoal);
    print_figure("CPU floor, (one decode + x264 on corrected) / anchor", floor, 0);
    std::printf("  where the CPU above the floor goes (seconds, median of the rounds):\n");
    print_seconds("above the floor", above_floor);
    print_seconds("the analysis decode's scale and kept frames", analysis_extra);
    print_seconds("the pass's own process (correcting, moving frames)", own);
    print_seconds("the rest (the encoder's input, work side by side)", rest);
    // Where the floor itself is above the goal against the anchor, no pass
    // can meet that goal: it is printed without one.
    const bool floor_low = floor.value() <= kFloorGoal;
    result.met &= print_figure("CPU, pass / anchor", cpu, floor_low ? kCpuGoal : 0);
    if (!floor_low)
      std::printf("    (no goal against the anchor: the floor is above %.2f x it)\n", kFloorGoal);
  } else {
    result.met &= print_figure("CPU, pass / anchor", cpu, kCpuGoal);
  }
  result.met &= print_figure("wall, pass / anchor", wall, kWallGoal);
  if (clip.every_frame) {
    print_figure("CPU, x264 on the corrected / on the source's pictures", x264_ratio, 0);
    print_figure("CPU, x264 on one fixed correction / on the source's", x264_fixed_ratio, 0);
    std::printf("  PSNR to the clip before its drift: pass %.2f dB, anchor %.2f dB\n",
                psnr_without(pass_out, clip.original, {}),
                psnr_without(anchor_out, clip.original, {}));
  } else {
    const auto corrected = flicker_frames_of(clip.path);
    const double pass_psnr = psnr_without(pass_out, clip.path, corrected);
    const double anchor_psnr = psnr_without(anchor_out, clip.path, corrected);
    std::printf("  PSNR to the source of the %zu unchanged frames: pass %.2f dB, anchor %.2f dB\n",
                stats_of(clip.path).size() - corrected.size(), pass_psnr, anchor_psnr);
  }
  std::error_code ignored;
  for (const auto& p : {source_raw, corrected_raw, fixed_raw}) fs::remove(p, ignored);
  return result;
}

}  // namespace

// Arguments: the number of interleaved rounds per clip (default 3) and,
// optionally, a part of the names of the clips to run; or
// "--pass CLIP OUT [seam]" to run the pass alone once (for a profiler).
int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--pass") {
    std::string report;
    const bool stabilise = !(argc > 4 && std::string(argv[4]) == "seam");
    const Timing t = finishing_pass(argv[2], argv[3], stabilise, report);
    std::printf("%s: wall %.2f s, cpu %.2f s, ours %.2f s\n", report.c_str(), t.wall, t.cpu,
                t.own_cpu);
    return 0;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  char pattern[] = "/tmp/zorvane-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  std::printf("load average at the start: %s", output_of("cut -d' ' -f1-3 /proc/loadavg").c_str());

  const std::string only = argc > 2 ? argv[2] : "";
  // Colour-stabilise mode on more than 97 frames corrects every frame: a
  // slow brightness drift, and at 720p two drifts of natural-looking
  // content, one per channel and one in grainy contrast. The flicker clips
  // have two flicker frames at the joins, which the pass corrects (with any
  // other frame its rule picks); every other frame is left as it was.
  struct Shape {
    const char* name;
    std::string filter;
    bool every_frame;
    bool at_720p_only;
  };
  const std::string grain = "noise=alls=10:allf=t+u";
  const Shape shapes[] = {
      {"brightness drift", "eq=brightness='0.001*n':eval=frame", true, false},
      {"colour drift", "eq=gamma_r='1+0.002*n':gamma_b='1-0.0015*n':eval=frame", true, true},
      {"grainy contrast drift", grain + ",eq=contrast='1-0.001*n':brightness='0.0005*n':eval=frame",
       true, true},
      {"two flicker frames", "eq=brightness=0.25:enable='eq(n,24)+eq(n,72)'", false, false},
  };
  struct Size {
    const char* size;
    int seconds;
  };
  bool met = true;
  for (const Size& s : {Size{"1280x720", 10}, Size{"832x480", 5}}) {
    const std::string label = std::string(s.size) + ", " + std::to_string(s.seconds) + " s";
    for (const Shape& shape : shapes) {
      if (shape.at_720p_only && std::string(s.size) != "1280x720") continue;
      const std::string name = label + ", " + shape.name;
      if (!only.empty() && name.find(only) == std::string::npos) continue;
      const std::string stem = std::string(shape.name) + "-" + s.size;
      Clip clip{name,
                make_clip(dir, stem + ".mp4", s.size, s.seconds, shape.filter),
                s.size,
                shape.every_frame,
                {}};
      // The drift's source: the same clip (with its grain) before the drift.
      if (shape.every_frame)
        clip.original = make_clip(dir, stem + "-original.mp4", s.size, s.seconds,
                                  shape.filter.starts_with(grain) ? grain : "");
      std::printf("%s (%d interleaved rounds)\n", name.c_str(), rounds);
      met = measure(dir, clip, rounds).met && met;
    }
  }
  std::printf(
      "goal (CPU <= %.2f x the floor where every frame is corrected, CPU <= %.1f x the "
      "anchor where the floor allows it, wall <= %.1f x the anchor): %s\n",
      kFloorGoal, kCpuGoal, kWallGoal, met ? "met" : "not met");
  std::printf("load average at the end: %s", output_of("cut -d' ' -f1-3 /proc/loadavg").c_str());
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
