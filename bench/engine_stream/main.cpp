// How much the engine supervisor costs next to the engine it watches.
//
// The stand-in engine streams progress lines and preview frames as fast as
// it can for a fixed count; this program runs it through run_engine_process
// and prints the CPU time the supervisor spent (this process: the run loop
// and both reader threads) per line and per preview frame, beside the CPU
// time the stand-in itself spent producing the same stream.
//
//   bench_engine_stream [lines] [frames] [which: any of "lines,linear,sharp,paced"]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/engine_job_slot.h"
#include "engine/pellum_run.h"

namespace {

using zorvane::engine::EngineJobSlot;
using namespace zorvane::engine;

double cpu_seconds_self() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Measure {
  double runner_cpu = 0;
  double engine_cpu = 0;
  double wall = 0;
  long lines = 0;
  long frames_out = 0;
};

// Per-process names, so two runs on one machine do not share files.
std::filesystem::path scratch_file(const char* suffix) {
  return std::filesystem::temp_directory_path() /
         ("bench_engine_stream." + std::to_string(::getpid()) + suffix);
}

// `step_ms` and `frame_ms` pace the stand-in: 0 floods, a real engine
// writes a progress line a few times a second and a frame every 120 ms or
// more.
Measure run(const std::string& protocol, long steps, long frames, const std::string& sharp_size,
            long step_ms = 0, long frame_ms = 0) {
  const auto cpu_file = scratch_file(".cpu");
  setenv("PELLUM_STANDIN_STEPS", std::to_string(steps).c_str(), 1);
  setenv("PELLUM_STANDIN_PREVIEW_FRAMES", std::to_string(frames).c_str(), 1);
  setenv("PELLUM_STANDIN_FRAME_MS", std::to_string(frame_ms).c_str(), 1);
  setenv("PELLUM_STANDIN_STEP_MS", std::to_string(step_ms).c_str(), 1);
  setenv("PELLUM_STANDIN_NO_OUTPUT", "1", 1);
  setenv("PELLUM_STANDIN_SHARP_SIZE", sharp_size.c_str(), 1);
  setenv("PELLUM_STANDIN_CPU_FILE", cpu_file.c_str(), 1);
  const auto prompt = scratch_file(".prompt.txt");
  std::ofstream(prompt) << "bench";
  // The stand-in writes no video (ffmpeg's cost is not the supervisor's):
  // the output is there before the run, so that the run completes.
  const auto output = scratch_file(".mp4");
  std::ofstream(output) << "video";

  EngineJobSlot slot;
  Measure m;
  EngineRunSinks sinks{[](const EngineProgress&) {},
                       [&](const std::string&) { ++m.lines; },
                       [&](const PreviewFrame&) { ++m.frames_out; },
                       {}};
  const ArgList args = {
      "render", "--models",     "/tmp", "--checkpoint", "dit", "--prompt", "@" + prompt.string(),
      "-o",     output.string()};
  const std::optional<std::string> proto =
      protocol.empty() ? std::nullopt : std::optional<std::string>(protocol);
  const double cpu0 = cpu_seconds_self();
  const auto t0 = std::chrono::steady_clock::now();
  const auto result =
      run_engine_process(STANDIN_ENGINE, std::nullopt, args, proto, output.string(), slot, sinks);
  m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  m.runner_cpu = cpu_seconds_self() - cpu0;
  if (!result) std::fprintf(stderr, "run failed: %s\n", result.error().c_str());
  long user_us = 0, sys_us = 0;
  std::ifstream(cpu_file) >> user_us >> sys_us;
  m.engine_cpu = (user_us + sys_us) / 1e6;
  std::filesystem::remove(cpu_file);
  std::filesystem::remove(prompt);
  std::filesystem::remove(output);
  return m;
}

void report(const char* name, const Measure& m, long units, const char* unit) {
  std::printf(
      "%-28s %8ld %-7s wall %7.3f s | supervisor cpu %7.3f s (%7.2f us/%s) | "
      "stand-in cpu %7.3f s (%7.2f us/%s) | supervisor/stand-in %5.1f%% | "
      "log lines %ld, frames shown %ld\n",
      name, units, unit, m.wall, m.runner_cpu, m.runner_cpu * 1e6 / units, unit, m.engine_cpu,
      m.engine_cpu * 1e6 / units, unit,
      m.engine_cpu > 0 ? 100.0 * m.runner_cpu / m.engine_cpu : 0.0, m.lines, m.frames_out);
}

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 200000;
  const long frames = argc > 2 ? std::atol(argv[2]) : 2000;
  const std::string which = argc > 3 ? argv[3] : "lines,linear,sharp,paced";
  setenv("NO_COLOR", "1", 1);

  if (which.find("lines") != std::string::npos) {
    report("progress lines", run("", lines, 0, "64x48"), lines, "line");
  }
  if (which.find("linear") != std::string::npos) {
    report("linear frames (32x32)", run("ansi", frames, frames, "64x48"), frames, "frame");
  }
  if (which.find("sharp") != std::string::npos) {
    report("sharp frames (512x288)", run("kitty", frames, frames, "512x288"), frames, "frame");
  }
  if (which.find("paced") != std::string::npos) {
    // Sharp frames every 130 ms and a progress line every 250 ms for about
    // ten seconds: the supervisor's share of one core at a real pace.
    const Measure m = run("kitty", 40, 76, "512x288", 250, 130);
    report("paced sharp frames (512x288)", m, 76, "frame");
    std::printf("%-28s supervisor %.2f%% of one core over %.1f s (stand-in %.2f%%)\n",
                "paced, share of a core", 100.0 * m.runner_cpu / m.wall, m.wall,
                100.0 * m.engine_cpu / m.wall);
  }
  return 0;
}
