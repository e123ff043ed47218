// The render budget check ("Smart Guardrails"): whether a planned render
// fits the machine's memory, its tier's sweet spot and the GPU temperature.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.h"
#include "system/hardware_assessment.h"
#include "system/memory_probe.h"

namespace zorvane::system {

struct RenderBudgetRequest {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t duration_secs = 0;  // not used for still images
  bool is_video = false;
  bool pro_mode_override = false;    // the user accepts renders beyond the sweet spot
  bool allow_long_windowed = false;  // the long windowed mode: 60 safe seconds
};

// From mildest to strictest.
enum class RenderBudgetDecision { Allow, WarnWithTips, BlockCritical };

struct RenderBudgetVerdict {
  RenderBudgetDecision decision = RenderBudgetDecision::Allow;
  std::uint64_t estimated_ram_need_mb = 0;
  std::uint64_t available_ram_mb = 0;
  std::uint64_t available_commit_mb = 0;
  std::uint64_t available_vram_mb = 0;
  std::optional<std::uint32_t> gpu_temp_c;
  std::vector<std::string> reasons;
  std::vector<std::string> suggestions;
  bool can_override_in_pro_mode = true;

  bool operator==(const RenderBudgetVerdict&) const = default;
};

// Pure: reads nothing but its arguments.
RenderBudgetVerdict evaluate_render_budget(const RenderBudgetRequest& request,
                                           const HardwareSafetyProfile& profile,
                                           const MemoryInfo& memory, std::uint64_t free_vram_mb,
                                           std::optional<std::uint32_t> gpu_temp_c);

// One GPU probe and one memory probe, their safety profile, then the
// evaluation. Blocking; never fails.
RenderBudgetVerdict check_render_preflight(const RenderBudgetRequest& request);

// The submission refusal for a blocking verdict: "Blocked by Smart
// Guardrails: " and the reasons joined by " | "; none for other verdicts.
std::optional<std::string> guardrails_refusal(const RenderBudgetVerdict& verdict);

}  // namespace zorvane::system

namespace zorvane::json {

template <>
struct Record<system::RenderBudgetRequest> {
  using R = system::RenderBudgetRequest;
  static constexpr std::string_view name = "RenderBudgetRequest";
  static constexpr auto fields = std::make_tuple(
      req("width", &R::width), req("height", &R::height), req("durationSecs", &R::duration_secs),
      req("isVideo", &R::is_video), req("proModeOverride", &R::pro_mode_override),
      def("allowLongWindowed", &R::allow_long_windowed));
};

template <>
struct Enum<system::RenderBudgetDecision> {
  static constexpr std::array names = {
      EnumName<system::RenderBudgetDecision>{system::RenderBudgetDecision::Allow, "allow"},
      EnumName<system::RenderBudgetDecision>{system::RenderBudgetDecision::WarnWithTips,
                                             "warn_with_tips"},
      EnumName<system::RenderBudgetDecision>{system::RenderBudgetDecision::BlockCritical,
                                             "block_critical"},
  };
};

template <>
struct Record<system::RenderBudgetVerdict> {
  using V = system::RenderBudgetVerdict;
  static constexpr std::string_view name = "RenderBudgetVerdict";
  static constexpr auto fields = std::make_tuple(
      req("decision", &V::decision), req("estimatedRamNeedMb", &V::estimated_ram_need_mb),
      req("availableRamMb", &V::available_ram_mb),
      req("availableCommitMb", &V::available_commit_mb),
      req("availableVramMb", &V::available_vram_mb), opt("gpuTempC", &V::gpu_temp_c),
      req("reasons", &V::reasons), req("suggestions", &V::suggestions),
      req("canOverrideInProMode", &V::can_override_in_pro_mode));
};

}  // namespace zorvane::json
