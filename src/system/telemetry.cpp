/*
 * Flattens a GPU reading and a memory reading into one LiveTelemetry.
 */
#include "system/telemetry.h"

namespace zorvane::system {

LiveTelemetry telemetry_from(const GpuInfo& gpu, const MemoryInfo& memory, bool engine_running) {
  return LiveTelemetry{gpu.vram_used_mb,           gpu.vram_total_mb,   gpu.temperature_c,
                       memory.ram_used_mb,         memory.ram_total_mb, memory.ram_available_mb,
                       memory.commit_available_mb, engine_running};
}

LiveTelemetry live_telemetry_sample(bool engine_running) {
  // Kept in a local so that the GPU is probed first; C++ leaves the order of argument evaluation
  // open.
  const GpuInfo gpu = detect_gpu();
  return telemetry_from(gpu, memory_info(), engine_running);
}

}  // namespace zorvane::system
