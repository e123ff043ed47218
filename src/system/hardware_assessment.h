// The pre-flight hardware check: whether this machine can run the engine,
// its tier and the safe limits of that tier, and what the user should fix.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "catalog/quant_variant.h"
#include "json/json.h"
#include "system/disk_probe.h"
#include "system/gpu_probe.h"
#include "system/memory_probe.h"

namespace zorvane::system {

enum class HardwareTier { TierS, TierA, TierB, TierC, Unsupported };

// "TierS" ... "Unsupported", as user-facing messages print a tier.
std::string_view tier_message_name(HardwareTier tier);

// Ordered from best to worst.
enum class ReadinessGrade { Ready, ReadyWithCaution, NeedsDriverUpdate, Unsupported };

// The safe render limits and engine options of a tier.
struct HardwareSafetyProfile {
  HardwareTier tier = HardwareTier::Unsupported;
  catalog::QuantVariant recommended_quant = catalog::QuantVariant::Int4;
  std::uint32_t max_safe_width = 0;
  std::uint32_t max_safe_height = 0;
  std::uint32_t max_safe_seconds = 0;
  std::uint64_t min_free_ram_mb_to_start = 0;
  std::uint64_t critical_ram_floor_mb = 0;
  std::uint64_t recommend_auto_unload_secs = 0;
  bool force_vae_int8 = false;
  std::uint64_t dynamic_vram_budget_mb = 0;
  bool disable_preload_codecs = false;
  bool enable_qkv_chunk_auto = false;

  bool operator==(const HardwareSafetyProfile&) const = default;
};

struct PreflightIssue {
  std::string code;      // "NO_NVIDIA_GPU"
  std::string severity;  // "error" or "warning"
  std::string title_key;
  std::string detail;
  std::optional<std::string> action_url;

  bool operator==(const PreflightIssue&) const = default;
};

struct HardwareReport {
  ReadinessGrade grade = ReadinessGrade::Unsupported;
  GpuInfo gpu;
  MemoryInfo memory;
  DiskInfo disk;
  HardwareSafetyProfile safety_profile;
  std::vector<PreflightIssue> issues;  // in the order raised
};

// Detected, compute capability 8.6 or newer, and at least 5600 MiB of VRAM.
bool gpu_is_supported(const GpuInfo& gpu);

// The tier and profile of the moment; shared by the hardware check, the
// render budget check and the job queue's submission check.
HardwareSafetyProfile safety_profile_for(const GpuInfo& gpu, const MemoryInfo& memory);

// The report from given readings; pure.
HardwareReport assess_readings(GpuInfo gpu, MemoryInfo memory, DiskInfo disk);

// One GPU probe, one memory probe and the disk of `models_dir`, then the
// assessment. Blocking; never fails.
HardwareReport assess_hardware(const std::filesystem::path& models_dir);

}  // namespace zorvane::system

namespace zorvane::json {

template <>
struct Enum<system::HardwareTier> {
  static constexpr std::array names = {
      EnumName<system::HardwareTier>{system::HardwareTier::TierS, "tier_s"},
      EnumName<system::HardwareTier>{system::HardwareTier::TierA, "tier_a"},
      EnumName<system::HardwareTier>{system::HardwareTier::TierB, "tier_b"},
      EnumName<system::HardwareTier>{system::HardwareTier::TierC, "tier_c"},
      EnumName<system::HardwareTier>{system::HardwareTier::Unsupported, "unsupported"},
  };
};

template <>
struct Enum<system::ReadinessGrade> {
  static constexpr std::array names = {
      EnumName<system::ReadinessGrade>{system::ReadinessGrade::Ready, "ready"},
      EnumName<system::ReadinessGrade>{system::ReadinessGrade::ReadyWithCaution,
                                       "ready_with_caution"},
      EnumName<system::ReadinessGrade>{system::ReadinessGrade::NeedsDriverUpdate,
                                       "needs_driver_update"},
      EnumName<system::ReadinessGrade>{system::ReadinessGrade::Unsupported, "unsupported"},
  };
};

template <>
struct Record<system::HardwareSafetyProfile> {
  using P = system::HardwareSafetyProfile;
  static constexpr std::string_view name = "HardwareSafetyProfile";
  static constexpr auto fields = std::make_tuple(
      req("tier", &P::tier), req("recommendedQuant", &P::recommended_quant),
      req("maxSafeWidth", &P::max_safe_width), req("maxSafeHeight", &P::max_safe_height),
      req("maxSafeSeconds", &P::max_safe_seconds),
      req("minFreeRamMbToStart", &P::min_free_ram_mb_to_start),
      req("criticalRamFloorMb", &P::critical_ram_floor_mb),
      req("recommendAutoUnloadSecs", &P::recommend_auto_unload_secs),
      req("forceVaeInt8", &P::force_vae_int8),
      req("dynamicVramBudgetMb", &P::dynamic_vram_budget_mb),
      req("disablePreloadCodecs", &P::disable_preload_codecs),
      req("enableQkvChunkAuto", &P::enable_qkv_chunk_auto));
};

template <>
struct Record<system::PreflightIssue> {
  static constexpr std::string_view name = "PreflightIssue";
  static constexpr auto fields =
      std::make_tuple(req("code", &system::PreflightIssue::code),
                      req("severity", &system::PreflightIssue::severity),
                      req("titleKey", &system::PreflightIssue::title_key),
                      req("detail", &system::PreflightIssue::detail),
                      opt("actionUrl", &system::PreflightIssue::action_url));
};

template <>
struct Record<system::HardwareReport> {
  static constexpr std::string_view name = "HardwareReport";
  static constexpr auto fields = std::make_tuple(
      req("grade", &system::HardwareReport::grade), req("gpu", &system::HardwareReport::gpu),
      req("memory", &system::HardwareReport::memory), req("disk", &system::HardwareReport::disk),
      req("safetyProfile", &system::HardwareReport::safety_profile),
      req("issues", &system::HardwareReport::issues));
};

}  // namespace zorvane::json
