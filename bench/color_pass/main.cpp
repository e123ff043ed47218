// Times the colour finishing pass against the re-encode it contains, done
// by ffmpeg alone with the same encoder settings, at 1280x720 for 10 s and
// at the usual 832x480 for 5 s, on a clip whose every frame the pass
// corrects (colour stabilisation of a slow drift) and on one with flicker
// frames (seam check). Re-encode and pass run in pairs, one right after the
// other; the medians of the pairs' ratios of wall time and of CPU time
// (ours plus the ffmpeg children's) are printed, with the PSNR to the
// source of the frames the pass leaves unchanged beside the re-encode's,
// and whether the goal is met. Where every frame is corrected, the encoder
// itself works harder on the corrected pictures than on the source, so the
// pass's CPU time is also set against a re-encode of its own result.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "media/color_match.h"
#include "media/ffmpeg.h"

namespace {

namespace fs = std::filesystem;
using zorvane::media::ffmpeg_file_arg;
using zorvane::media::run_ffmpeg;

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

// Average PSNR of `video` to `source` over every frame but `skipped`.
double psnr_without(const fs::path& video, const fs::path& source,
                    const std::vector<int>& skipped) {
  std::string keep = "1";
  for (int f : skipped) keep += "*not(eq(n\\," + std::to_string(f) + "))";
  const std::string command = "ffmpeg -hide_banner -nostats -i '" + video.string() + "' -i '" +
                              source.string() + "' -lavfi \"[0:v]select='" + keep +
                              "'[a];[1:v]select='" + keep + "'[b];[a][b]psnr\" -f null - 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  std::string text;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  pclose(pipe);
  const auto at = text.rfind("average:");
  return at == std::string::npos ? 0 : std::atof(text.c_str() + at + 8);
}

// The frames the pass corrects in seam-check mode: its analysis (the same
// 104x60 RGB statistics) through its flicker rule.
std::vector<int> flicker_frames_of(const fs::path& clip) {
  const std::string command =
      "ffmpeg -v error -i '" + clip.string() + "' -vf scale=104:60 -f rawvideo -pix_fmt rgb24 -";
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<zorvane::media::FrameStats> stats;
  if (!pipe) return {};
  std::vector<std::uint8_t> frame(104 * 60 * 3);
  while (fread(frame.data(), 1, frame.size(), pipe) == frame.size())
    stats.push_back(zorvane::media::frame_stats(frame.data(), 104 * 60));
  pclose(pipe);
  std::vector<int> frames;
  for (const auto& fix : zorvane::media::find_flicker_frames(stats))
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
  must(run_ffmpeg(std::nullopt, args), "making the clip");
  return clip;
}

Timing reencode(const fs::path& clip, const fs::path& out) {
  return timed([&] {
    must(run_ffmpeg(std::nullopt,
                    {"-v",      "error", "-y",        "-i",         ffmpeg_file_arg(clip),
                     "-map",    "0:v:0", "-map",      "0:a?",       "-c:v",
                     "libx264", "-crf",  "16",        "-pix_fmt",   "yuv420p",
                     "-c:a",    "copy",  "-movflags", "+faststart", ffmpeg_file_arg(out)}),
         "re-encode");
  });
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

void print_row(const std::string& what, const Timing& t) {
  std::printf("  %-40s %8.2f %8.2f %12.2f\n", what.c_str(), t.wall, t.cpu, t.own_cpu);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Ratios {
  double cpu, wall;
  double pass_cpu;  // seconds, median over the runs
};

// `runs` pairs of re-encode and pass, one right after the other so that both
// of a pair see the same load; prints each pair and answers the medians.
Ratios paired_runs(const fs::path& clip, const fs::path& dir, bool stabilise, int runs) {
  std::vector<double> cpu, wall, pass_cpu;
  std::printf("  %-40s %8s %8s %12s\n", "", "wall s", "cpu s", "of it ours s");
  for (int r = 0; r < runs; ++r) {
    const Timing reference = reencode(clip, dir / "reencoded.mp4");
    std::string report;
    const Timing pass = finishing_pass(clip, dir / "pass.mp4", stabilise, report);
    print_row("ffmpeg re-encode (reference)", reference);
    print_row("finishing pass (" + report + ")", pass);
    cpu.push_back(pass.cpu / reference.cpu);
    wall.push_back(pass.wall / reference.wall);
    pass_cpu.push_back(pass.cpu);
  }
  const Ratios median_ratios{median(cpu), median(wall), median(pass_cpu)};
  std::printf("  %-40s %8.2f %8.2f   (median of %d pairs)\n", "pass / reference",
              median_ratios.wall, median_ratios.cpu, runs);
  return median_ratios;
}

}  // namespace

// Argument: the number of paired runs per clip (default 3).
int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  char pattern[] = "/tmp/zorvane-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;

  struct Size {
    const char* size;
    int seconds;
  };
  bool met = true;
  bool same_pictures_met = true;
  for (const Size& s : {Size{"1280x720", 10}, Size{"832x480", 5}}) {
    const std::string label = std::string(s.size) + ", " + std::to_string(s.seconds) + " s";
    // Colour-stabilise mode on more than 97 frames corrects every frame.
    const fs::path clip = make_clip(dir, std::string("clip-") + s.size + ".mp4", s.size, s.seconds,
                                    "eq=brightness='0.001*n':eval=frame");
    std::printf("%s, every frame corrected\n", label.c_str());
    const Ratios drift = paired_runs(clip, dir, true, runs);
    // The corrected picture itself is harder for the encoder than the
    // source (levels stretched back); a re-encode of the pass's result
    // shows how much of the pass's time that alone accounts for.
    std::vector<double> corrected_cpu;
    for (int r = 0; r < runs; ++r) {
      const Timing t = reencode(dir / "pass.mp4", dir / "pass-reencoded.mp4");
      print_row("re-encode of the pass's result", t);
      corrected_cpu.push_back(t.cpu);
    }
    const double own_cost = drift.pass_cpu / median(corrected_cpu);
    std::printf("  %-40s %17.2f   (the pass's own cost, same pictures)\n",
                "pass / re-encode of its result", own_cost);
    if (own_cost > 1.2) same_pictures_met = false;

    // Two flicker frames at the joins, which the pass corrects (with any
    // other frame its rule picks); every other frame is left as it was.
    const fs::path flicker = make_clip(dir, std::string("flicker-") + s.size + ".mp4", s.size,
                                       s.seconds, "eq=brightness=0.25:enable='eq(n,24)+eq(n,72)'");
    std::printf("%s, two flicker frames\n", label.c_str());
    const Ratios seams = paired_runs(flicker, dir, false, runs);
    const auto corrected = flicker_frames_of(flicker);
    const double pass_psnr = psnr_without(dir / "pass.mp4", flicker, corrected);
    const double reference_psnr = psnr_without(dir / "reencoded.mp4", flicker, corrected);
    std::printf(
        "  PSNR to the source of the %zu unchanged frames: pass %.2f dB, re-encode %.2f dB\n",
        static_cast<std::size_t>(s.seconds * 24) - corrected.size(), pass_psnr, reference_psnr);
    for (const Ratios& r : {drift, seams})
      if (r.cpu > 1.2 || r.wall > 1.4) met = false;
    // Two decimals, as printed: the same frames encoded the same way.
    if (std::round(pass_psnr * 100) < std::round(reference_psnr * 100)) met = false;
  }
  std::printf(
      "goal (CPU <= 1.2 x, wall <= 1.4 x the re-encode, unchanged frames no further from "
      "the source than the re-encode's, both sizes): %s\n",
      met ? "met" : "not met");
  std::printf(
      "where every frame is corrected, against a re-encode of the same corrected pictures "
      "(CPU <= 1.2 x): %s\n",
      same_pictures_met ? "met" : "not met");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
