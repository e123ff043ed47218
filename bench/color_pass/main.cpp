// Times the colour finishing pass (decode to raw frames, correct, encode)
// against the re-encode it contains, done by ffmpeg alone with the same
// encoder settings. Prints wall time and CPU time (ours plus the ffmpeg
// children's) for both, side by side.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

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

}  // namespace

int main() {
  char pattern[] = "/tmp/zorvane-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  const fs::path clip = dir / "clip.mp4";
  std::printf("making a 1280x720, 10 s clip with sound...\n");
  must(run_ffmpeg(std::nullopt,
                  {"-y", "-hide_banner", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=24:duration=10",
                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-shortest", "-c:v",
                   "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                   ffmpeg_file_arg(clip)}),
       "making the clip");

  const Timing reference = timed([&] {
    must(run_ffmpeg(std::nullopt, {"-v", "error", "-y", "-i", ffmpeg_file_arg(clip), "-map", "0:v:0",
                                   "-map", "0:a?", "-c:v", "libx264", "-crf", "16", "-pix_fmt",
                                   "yuv420p", "-c:a", "copy", "-movflags", "+faststart",
                                   ffmpeg_file_arg(dir / "reencoded.mp4")}),
         "re-encode");
  });

  std::string report;
  const Timing pass = timed([&] {
    // Colour-stabilise mode on 240 frames always runs the full rewrite.
    auto result = zorvane::media::stabilise_colours("ffmpeg", clip, dir / "pass.mp4", true);
    if (!result || !result->rewritten) {
      std::fprintf(stderr, "finishing pass: %s\n", result ? "nothing rewritten" : result.error().c_str());
      std::exit(1);
    }
    report = std::to_string(result->frames_written) + " frames";
  });

  std::printf("%-34s %10s %10s %14s\n", "", "wall s", "cpu s", "of it ours s");
  std::printf("%-34s %10.2f %10.2f %14.2f\n", "ffmpeg re-encode (reference)", reference.wall,
              reference.cpu, reference.own_cpu);
  std::printf("%-34s %10.2f %10.2f %14.2f\n", ("finishing pass (" + report + ")").c_str(), pass.wall,
              pass.cpu, pass.own_cpu);
  std::printf("%-34s %10.2f %10.2f\n", "pass / reference", pass.wall / reference.wall,
              pass.cpu / reference.cpu);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
