/*
 * Grades a machine from its GPU, memory and disk readings and lists what the user should fix.
 * assess_hardware takes the readings and hands them to assess_readings, which derives the safety
 * profile, raises the issues in a fixed order and settles the grade. safety_profile_for picks a
 * tier, copies its fixed limits and adds the settings that depend on the readings themselves. The
 * tier and the grade both rest on gpu_is_supported, so they agree on which GPUs are unsupported.
 * No state is kept between calls.
 */
#include "system/hardware_assessment.h"

#include <fmt/format.h>

#include <algorithm>

namespace zorvane::system {
namespace {

// In MiB, and below the 6144 of a full 6 GB, so a card that reports slightly less than 6 GB still
// passes.
constexpr std::uint64_t kMinimumVramMb = 5600;
constexpr const char* kDriverDownloadPage = "https://www.nvidia.com/en-us/drivers/";

// limits_of fills this by position, so a change in member order must be matched in each of its
// rows; neighbouring members of one type would swap without a compile error.
struct TierLimits {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t seconds;
  std::uint64_t min_free_ram_mb;
  std::uint64_t critical_ram_floor_mb;
  std::uint64_t auto_unload_secs;
  bool force_vae_int8;
};

constexpr TierLimits limits_of(HardwareTier tier) {
  switch (tier) {
    case HardwareTier::TierS:
      return {1280, 736, 15, 8192, 4096, 300, false};
    case HardwareTier::TierA:
      return {960, 544, 15, 10240, 5120, 180, true};
    case HardwareTier::TierB:
      return {832, 480, 12, 12288, 6144, 120, true};
    case HardwareTier::TierC:
      return {640, 352, 10, 10240, 5120, 60, true};
    case HardwareTier::Unsupported:
      break;
  }
  return {0, 0, 0, 16000, 8000, 60, true};
}

// Tests run from the best tier down, and RAM can hold back a large card: 24576 MiB of VRAM with
// 24000 MiB of RAM gives TierA, with 16000 MiB of RAM TierC. What reaches the last line has at
// least 22000 MiB of RAM and 7500 to 10999 MiB of VRAM.
HardwareTier tier_for(const GpuInfo& gpu, const MemoryInfo& memory) {
  if (!gpu_is_supported(gpu)) return HardwareTier::Unsupported;
  const std::uint64_t vram = gpu.vram_total_mb;
  const std::uint64_t ram = memory.ram_total_mb;
  if (vram >= 22000 && ram >= 28000) return HardwareTier::TierS;
  if (vram >= 11000 && ram >= 22000) return HardwareTier::TierA;
  if (ram < 22000 || vram < 7500) return HardwareTier::TierC;
  return HardwareTier::TierB;
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// What the engine may use: the free VRAM less a margin, never more than the
// card less a reserve, and at least a modest floor.
std::uint64_t dynamic_vram_budget_mb(std::uint64_t total, std::uint64_t free) {
  // With an unknown size the headroom, and so the budget, would come out as 0; a fixed figure
  // replaces it.
  if (total == 0) return 5120;
  const std::uint64_t reserve = total < 10000 ? 1024 : total < 20000 ? 1280 : 1536;
  const std::uint64_t headroom = saturating_sub(total, reserve);
  const std::uint64_t margin = total < 10000 ? 640 : 768;
  const std::uint64_t from_free = std::min(saturating_sub(free, margin), headroom);
  // The floor holds even when little is free, but is itself capped by the headroom. With 8192
  // total and 7000 free, headroom is 7168 and from_free 6360, which rounds down to 6144; with 2000
  // free, from_free is 1360 and the floor gives 4608.
  const std::uint64_t budget = std::max(std::min<std::uint64_t>(headroom, 4608), from_free);
  return budget / 256 * 256;
}

PreflightIssue error_issue(const char* code, const char* title_key, std::string detail,
                           std::optional<std::string> action_url = std::nullopt) {
  return PreflightIssue{code, "error", title_key, std::move(detail), std::move(action_url)};
}

PreflightIssue warning_issue(const char* code, const char* title_key, std::string detail) {
  return PreflightIssue{code, "warning", title_key, std::move(detail), std::nullopt};
}

}  // namespace

std::string_view tier_message_name(HardwareTier tier) {
  switch (tier) {
    case HardwareTier::TierS:
      return "TierS";
    case HardwareTier::TierA:
      return "TierA";
    case HardwareTier::TierB:
      return "TierB";
    case HardwareTier::TierC:
      return "TierC";
    case HardwareTier::Unsupported:
      break;
  }
  return "Unsupported";
}

bool gpu_is_supported(const GpuInfo& gpu) {
  return gpu.detected && gpu.supports_pellum_arch && gpu.vram_total_mb >= kMinimumVramMb;
}

HardwareSafetyProfile safety_profile_for(const GpuInfo& gpu, const MemoryInfo& memory) {
  const HardwareTier tier = tier_for(gpu, memory);
  const TierLimits limits = limits_of(tier);
  const bool unsupported = tier == HardwareTier::Unsupported;
  HardwareSafetyProfile profile;
  profile.tier = tier;
  profile.recommended_quant =
      gpu.compute_major >= 12 ? catalog::QuantVariant::Nvfp4 : catalog::QuantVariant::Int4;
  profile.max_safe_width = limits.width;
  profile.max_safe_height = limits.height;
  profile.max_safe_seconds = limits.seconds;
  profile.min_free_ram_mb_to_start = limits.min_free_ram_mb;
  profile.critical_ram_floor_mb = limits.critical_ram_floor_mb;
  profile.recommend_auto_unload_secs = limits.auto_unload_secs;
  profile.force_vae_int8 = limits.force_vae_int8;
  profile.dynamic_vram_budget_mb = dynamic_vram_budget_mb(gpu.vram_total_mb, gpu.vram_free_mb);
  // Depends on the RAM available right now, so two calls on one machine can differ.
  profile.disable_preload_codecs =
      unsupported || memory.ram_total_mb < 30000 || memory.ram_available_mb < 18000;
  profile.enable_qkv_chunk_auto = unsupported || gpu.vram_total_mb < 13001;
  return profile;
}

HardwareReport assess_readings(GpuInfo gpu, MemoryInfo memory, DiskInfo disk) {
  HardwareReport report;
  report.safety_profile = safety_profile_for(gpu, memory);
  auto& issues = report.issues;

  const bool supported = gpu_is_supported(gpu);
  bool old_driver = false;
  if (!supported) {
    const auto low_vram = [&] {
      return error_issue(
          "LOW_VRAM", "preflight.issue.lowVram",
          fmt::format("Detected {} MB VRAM. Minimum required is 6 GB VRAM.", gpu.vram_total_mb));
    };
    if (!gpu.detected) {
      issues.push_back(
          error_issue("NO_NVIDIA_GPU", "preflight.issue.noNvidiaGpu",
                      "ostrelle-ai/pellum requires an NVIDIA RTX 30/40/50 GPU (CUDA 12.8+)."));
    } else if (!gpu.supports_pellum_arch) {
      issues.push_back(error_issue(
          "UNSUPPORTED_GPU_ARCH", "preflight.issue.unsupportedArch",
          fmt::format("Detected {} ({}). pellum requires Ampere (RTX 30, sm_86) or newer.",
                      gpu.name, gpu.arch_tag)));
      // An older architecture may also be short of memory; both issues are then raised, the
      // architecture first.
      if (gpu.vram_total_mb < kMinimumVramMb) issues.push_back(low_vram());
    } else {
      issues.push_back(low_vram());
    }
  } else if (!gpu.supports_cuda128) {
    // Reached only with a supported GPU, so a driver update is not advised for a card that fails
    // the support check.
    old_driver = true;
    issues.push_back(error_issue(
        "OLD_NVIDIA_DRIVER", "preflight.issue.oldDriver",
        fmt::format("Driver {} (CUDA {}). Please update to NVIDIA Driver 570+ (CUDA 12.8+).",
                    gpu.driver_version, gpu.cuda_driver_version.value_or("unknown")),
        kDriverDownloadPage));
  }

  bool caution = false;
  if (memory.ram_total_mb < 20000) {
    caution = true;
    issues.push_back(warning_issue(
        "TIGHT_SYSTEM_RAM", "preflight.issue.tightRam",
        fmt::format("System RAM is {:.1f} GB. 32 GB is recommended for smooth hugepage "
                    "streaming. Quick Mode will apply safe caps.",
                    static_cast<double>(memory.ram_total_mb) / 1024.0)));
  }
  if (!disk.meets_recommended) {
    caution = true;
    issues.push_back(warning_issue(
        "LOW_DISK_SPACE", "preflight.issue.lowDisk",
        fmt::format("Drive {} has {} GB free. Recommend at least {} GB free (or move models "
                    "folder to another drive).",
                    disk.mount_point, disk.available_gb, kRecommendedFreeGb)));
  }

  report.grade = !supported   ? ReadinessGrade::Unsupported
                 : old_driver ? ReadinessGrade::NeedsDriverUpdate
                              : ReadinessGrade::Ready;
  // ReadinessGrade is declared from best to worst, so std::max keeps the worse grade: caution
  // turns Ready into ReadyWithCaution but leaves NeedsDriverUpdate and Unsupported as they are.
  if (caution) report.grade = std::max(report.grade, ReadinessGrade::ReadyWithCaution);

  // Moved only now, because the issue texts and the low_vram lambda, which captures by reference,
  // read these values above.
  report.gpu = std::move(gpu);
  report.memory = memory;
  report.disk = std::move(disk);
  return report;
}

HardwareReport assess_hardware(const std::filesystem::path& models_dir) {
  GpuInfo gpu = detect_gpu();
  const MemoryInfo memory = memory_info();
  DiskInfo disk = disk_info_for_dir(models_dir);
  return assess_readings(std::move(gpu), memory, std::move(disk));
}

}  // namespace zorvane::system
