// Cost of one live telemetry sample (taken every 2 seconds for the life of
// the program) against reading /proc/meminfo alone, in one run.
//   bench_telemetry [iterations]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/read_file.h"
#include "platform/nvml.h"
#include "system/gpu_probe.h"
#include "system/memory_probe.h"
#include "system/telemetry.h"

namespace {

// Returns the mean wall time of one call in microseconds: one untimed call, then the whole loop is
// timed as a block, so 2000 calls taking 50,000 us give 25. Slow outliers stay in the mean, and
// `iterations` must be above zero because it is the divisor.
template <class Fn>
double microseconds_per_call(int iterations, Fn&& fn) {
  fn();  // warm the page cache and the loader
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) fn();
  const std::chrono::duration<double, std::micro> elapsed =
      std::chrono::steady_clock::now() - start;
  return elapsed.count() / iterations;
}

// Volatile, so each store must really happen and the optimiser cannot drop the result being
// measured. At namespace scope, the lambdas can write it without a capture.
volatile std::size_t sink;

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 2000;
  using namespace zorvane;

  // A failed read counts as an empty string, so the loop carries on and stores 0.
  const double meminfo_read = microseconds_per_call(
      iterations, [] { sink = base::read_file_bytes("/proc/meminfo").value_or("").size(); });
  const double memory_probe =
      microseconds_per_call(iterations, [] { sink = system::memory_info().ram_total_mb; });
  const double sample = microseconds_per_call(
      iterations, [] { sink = system::live_telemetry_sample(false).ram_total_mb; });

  // These settings affect the whole process, so they come after the three measurements above. The
  // final 1 replaces values inherited from the shell.
  setenv("ZORVANE_FAKE_NVML", "1", 1);
  setenv("ZORVANE_FAKE_NVML_DRIVER", "572.16", 1);
  setenv("ZORVANE_FAKE_NVML_CUDA", "12080", 1);
  setenv("ZORVANE_FAKE_NVML_DEVICES", "1", 1);
  setenv("ZORVANE_FAKE_NVML_GPU0_NAME", "NVIDIA GeForce RTX 4090", 1);
  setenv("ZORVANE_FAKE_NVML_GPU0_VRAM_TOTAL_MB", "24564", 1);
  setenv("ZORVANE_FAKE_NVML_GPU0_VRAM_FREE_MB", "23000", 1);
  setenv("ZORVANE_FAKE_NVML_GPU0_COMPUTE", "8.9", 1);
  setenv("ZORVANE_FAKE_NVML_GPU0_TEMP_C", "45", 1);
  // GPU detection and the memory reading sit inside the timed call, so every iteration pays for
  // both.
  const double sample_with_gpu = microseconds_per_call(iterations, [] {
    const system::GpuInfo gpu = system::detect_gpu_from_library(ZORVANE_FAKE_NVML_LIBRARY);
    sink = system::telemetry_from(gpu, system::memory_info(), false).vram_total_mb;
  });

  std::printf("%-52s %10s\n", "operation", "us/call");
  std::printf("%-52s %10.2f\n", "read /proc/meminfo (reference)", meminfo_read);
  std::printf("%-52s %10.2f\n", "memory_info", memory_probe);
  std::printf("%-52s %10.2f\n", "live_telemetry_sample (this machine's GPU library)", sample);
  std::printf("%-52s %10.2f\n", "telemetry sample with the stand-in GPU library", sample_with_gpu);
  // The goal is only printed: the exit status is 0 whatever the times were.
  std::printf("goal: a sample below 1000 us\n");
  return 0;
}
