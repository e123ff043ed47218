// The live telemetry sample shown by the front end and taken every two
// seconds by the telemetry loop.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>

#include "json/json.h"
#include "system/gpu_probe.h"
#include "system/memory_probe.h"

namespace zorvane::system {

struct LiveTelemetry {
  std::uint64_t vram_used_mb = 0;
  std::uint64_t vram_total_mb = 0;
  std::optional<std::uint32_t> gpu_temp_c;
  std::uint64_t ram_used_mb = 0;
  std::uint64_t ram_total_mb = 0;
  std::uint64_t ram_available_mb = 0;
  std::uint64_t commit_available_mb = 0;
  bool active_engine_running = false;

  bool operator==(const LiveTelemetry&) const = default;
};

LiveTelemetry telemetry_from(const GpuInfo& gpu, const MemoryInfo& memory, bool engine_running);

// One GPU probe, then one memory probe. Blocking (run it on the blocking
// pool); never fails.
LiveTelemetry live_telemetry_sample(bool engine_running);

}  // namespace zorvane::system

namespace zorvane::json {

template <>
struct Record<system::LiveTelemetry> {
  static constexpr std::string_view name = "LiveTelemetry";
  static constexpr auto fields =
      std::make_tuple(req("vramUsedMb", &system::LiveTelemetry::vram_used_mb),
                      req("vramTotalMb", &system::LiveTelemetry::vram_total_mb),
                      opt("gpuTempC", &system::LiveTelemetry::gpu_temp_c),
                      req("ramUsedMb", &system::LiveTelemetry::ram_used_mb),
                      req("ramTotalMb", &system::LiveTelemetry::ram_total_mb),
                      req("ramAvailableMb", &system::LiveTelemetry::ram_available_mb),
                      req("commitAvailableMb", &system::LiveTelemetry::commit_available_mb),
                      req("activeEngineRunning", &system::LiveTelemetry::active_engine_running));
};

}  // namespace zorvane::json
