// The GPU probe: the best NVIDIA GPU of the machine, measured afresh at each
// call through the NVIDIA management library (platform/nvml.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "json/json.h"

namespace zorvane::system {

// The chosen GPU. Sizes are MiB (bytes >> 20), temperatures whole degrees.
struct GpuInfo {
  bool detected = false;
  std::string name;
  std::string driver_version;
  std::optional<std::string> cuda_driver_version;  // "12.8"
  std::uint32_t compute_major = 0;
  std::uint32_t compute_minor = 0;
  std::string arch_tag;  // "sm_86"; "unsupported" without a device
  std::uint64_t vram_total_mb = 0;
  std::uint64_t vram_used_mb = 0;
  std::uint64_t vram_free_mb = 0;
  std::optional<std::uint32_t> temperature_c;
  bool supports_pellum_arch = false;  // compute capability 8.6 or newer
  bool supports_cuda128 = false;      // the driver supports CUDA 12.8 or newer

  bool operator==(const GpuInfo&) const = default;
};

// Loads the library, queries every device and keeps the one with the most
// memory (the lower index on ties), then shuts the library down and unloads
// it. Never fails: without the library the record says "No NVIDIA GPU
// detected"; each failing query gives its documented fallback value.
// Blocking; safe to call from any thread.
GpuInfo detect_gpu();

// The same with another library name; for tests of an absent library.
GpuInfo detect_gpu_from_library(const char* library_name);

}  // namespace zorvane::system

namespace zorvane::json {

template <>
struct Record<system::GpuInfo> {
  static constexpr std::string_view name = "GpuInfo";
  static constexpr auto fields = std::make_tuple(
      req("detected", &system::GpuInfo::detected), req("name", &system::GpuInfo::name),
      req("driverVersion", &system::GpuInfo::driver_version),
      opt("cudaDriverVersion", &system::GpuInfo::cuda_driver_version),
      req("computeMajor", &system::GpuInfo::compute_major),
      req("computeMinor", &system::GpuInfo::compute_minor),
      req("archTag", &system::GpuInfo::arch_tag),
      req("vramTotalMb", &system::GpuInfo::vram_total_mb),
      req("vramUsedMb", &system::GpuInfo::vram_used_mb),
      req("vramFreeMb", &system::GpuInfo::vram_free_mb),
      opt("temperatureC", &system::GpuInfo::temperature_c),
      req("supportsPellumArch", &system::GpuInfo::supports_pellum_arch),
      req("supportsCuda128", &system::GpuInfo::supports_cuda128));
};

}  // namespace zorvane::json
