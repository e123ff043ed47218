// Times the colour finishing pass against the re-encode it contains, done
// by ffmpeg alone with the same encoder settings, at 1280x720 for 10 s and
// at the usual 832x480 for 5 s. Prints wall time and CPU time (ours plus
// the ffmpeg children's) and their ratios, and for a clip with two flicker
// frames the PSNR to the source of the frames the pass leaves unchanged,
// beside the same figure of the plain re-encode.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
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

}  // namespace

int main() {
  char pattern[] = "/tmp/zorvane-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;

  struct Size {
    const char* size;
    int seconds;
  };
  for (const Size& s : {Size{"1280x720", 10}, Size{"832x480", 5}}) {
    const std::string label = std::string(s.size) + ", " + std::to_string(s.seconds) + " s";
    // Colour-stabilise mode on more than 97 frames corrects every frame.
    const fs::path clip = make_clip(dir, std::string("clip-") + s.size + ".mp4", s.size, s.seconds,
                                    "eq=brightness='0.001*n':eval=frame");
    const Timing reference = reencode(clip, dir / "reencoded.mp4");
    std::string report;
    const Timing pass = finishing_pass(clip, dir / "pass.mp4", true, report);
    std::printf("%s, every frame corrected\n", label.c_str());
    std::printf("  %-40s %8s %8s %12s\n", "", "wall s", "cpu s", "of it ours s");
    print_row("ffmpeg re-encode (reference)", reference);
    print_row("finishing pass (" + report + ")", pass);
    std::printf("  %-40s %8.2f %8.2f\n", "pass / reference", pass.wall / reference.wall,
                pass.cpu / reference.cpu);

    // Two flicker frames at the joins: the pass corrects those two only.
    const fs::path flicker = make_clip(dir, std::string("flicker-") + s.size + ".mp4", s.size,
                                       s.seconds, "eq=brightness=0.25:enable='eq(n,24)+eq(n,72)'");
    const Timing flicker_reference = reencode(flicker, dir / "flicker-reencoded.mp4");
    const Timing flicker_pass = finishing_pass(flicker, dir / "flicker-pass.mp4", false, report);
    std::printf("%s, two flicker frames\n", label.c_str());
    print_row("ffmpeg re-encode (reference)", flicker_reference);
    print_row("finishing pass (" + report + ")", flicker_pass);
    std::printf("  %-40s %8.2f %8.2f\n", "pass / reference",
                flicker_pass.wall / flicker_reference.wall,
                flicker_pass.cpu / flicker_reference.cpu);
    std::printf("  PSNR to the source of the unchanged frames: pass %.2f dB, re-encode %.2f dB\n",
                psnr_without(dir / "flicker-pass.mp4", flicker, {24, 72}),
                psnr_without(dir / "flicker-reencoded.mp4", flicker, {24, 72}));
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
