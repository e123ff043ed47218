/*
 * Judges a planned render by running memory, size and duration, and temperature checks in turn
 * over one verdict. Each check can add reasons and suggestions and make the decision stricter,
 * never milder. An unsupported tier ends the evaluation before these checks.
 * check_render_preflight feeds evaluate_render_budget with live readings, and guardrails_refusal
 * turns a blocking verdict into a message.
 */
#include "system/render_budget.h"

#include <fmt/format.h>

#include <algorithm>

#include "system/gpu_probe.h"

namespace zorvane::system {
namespace {

// 640 x 352, the smallest render size the estimate counts in.
constexpr std::uint64_t kPixelsPerUnit = 225280;

// Adds 400 MiB per whole 640 x 352 unit, a base, and for video 250 MiB for each of the first 6
// seconds and 35 for each later one. A 1280 x 736 video of 15 s counts 4 units: 1600 + 11000 +
// 1500 + 315 = 14415 MiB.
std::uint64_t estimate_ram_need_mb(const RenderBudgetRequest& request) {
  // Widened first, since the product of two 32-bit sides could wrap.
  const std::uint64_t pixels = std::uint64_t{request.width} * request.height;
  const std::uint64_t units = std::max<std::uint64_t>(pixels / kPixelsPerUnit, 1);
  const std::uint64_t base = request.is_video ? 11000 : 8500;
  std::uint64_t seconds_term = 0;
  if (request.is_video) {
    const std::uint64_t s = request.duration_secs == 0 ? 1 : request.duration_secs;
    seconds_term = 250 * std::min<std::uint64_t>(s, 6) + 35 * (s > 6 ? s - 6 : 0);
  }
  return 400 * units + base + seconds_term;
}

double gb(std::uint64_t mb) { return static_cast<double>(mb) / 1024.0; }

// Relies on the enum running from mildest to strictest; a plain assignment could turn an earlier
// block into a warning.
void raise_to(RenderBudgetDecision& decision, RenderBudgetDecision at_least) {
  decision = std::max(decision, at_least);
}

}  // namespace

RenderBudgetVerdict evaluate_render_budget(const RenderBudgetRequest& request,
                                           const HardwareSafetyProfile& profile,
                                           const MemoryInfo& memory, std::uint64_t free_vram_mb,
                                           std::optional<std::uint32_t> gpu_temp_c) {
  RenderBudgetVerdict verdict;
  verdict.available_ram_mb = memory.ram_available_mb;
  verdict.available_commit_mb = memory.commit_available_mb;
  verdict.available_vram_mb = free_vram_mb;
  verdict.gpu_temp_c = gpu_temp_c;

  // Must come first, because this tier's size and duration limits are 0 and give the later
  // comparisons nothing to measure against. Only this block clears can_override_in_pro_mode;
  // blocks for memory or heat leave it true.
  if (profile.tier == HardwareTier::Unsupported) {
    verdict.decision = RenderBudgetDecision::BlockCritical;
    verdict.estimated_ram_need_mb = 16384;
    verdict.reasons = {"GPU does not meet ostrelle-ai/pellum requirements (RTX 30+ / 6GB+ VRAM)."};
    verdict.suggestions = {"Run Pre-flight Hardware Check to inspect GPU compatibility."};
    verdict.can_override_in_pro_mode = false;
    return verdict;
  }

  const std::uint64_t estimate = estimate_ram_need_mb(request);
  verdict.estimated_ram_need_mb = estimate;
  auto& decision = verdict.decision;
  auto& reasons = verdict.reasons;
  auto& suggestions = verdict.suggestions;

  const std::uint64_t available = memory.ram_available_mb;
  const std::uint64_t commit = memory.commit_available_mb;
  // Blocking needs both low RAM and too little commit for the estimate. On TierC, 5000 MiB
  // available with 20000 MiB of commit only warns.
  if (available < profile.critical_ram_floor_mb && commit < estimate) {
    decision = RenderBudgetDecision::BlockCritical;
    reasons.push_back(fmt::format(
        "Critically low memory: only {:.1f} GB RAM and {:.1f} GB commit free (estimated need "
        "{:.1f} GB).",
        gb(available), gb(commit), gb(estimate)));
    suggestions.push_back(
        "Close heavy browser tabs (Chrome/Edge) or background apps before rendering.");
    suggestions.push_back("Ensure Linux Virtual Memory (Swap) is set up on an SSD.");
  } else if (available < profile.min_free_ram_mb_to_start) {
    decision = RenderBudgetDecision::WarnWithTips;
    reasons.push_back(fmt::format(
        "Tight System RAM: {:.1f} GB available (recommended >= {:.1f} GB for smooth streaming).",
        gb(available), gb(profile.min_free_ram_mb_to_start)));
    suggestions.push_back("Close unused browser tabs or enable Auto-Unload after render.");
  }

  // Both sides are held against the longer safe side, so portrait and
  // landscape orders of one size are judged alike.
  const std::uint32_t side = std::max(profile.max_safe_width, profile.max_safe_height);
  const std::uint32_t safe_seconds = request.allow_long_windowed ? 60 : profile.max_safe_seconds;
  // The area test catches what the side test lets through: on TierS, 736 x 1280 passes both, while
  // 1280 x 1280 passes the sides but exceeds 1280 x 736 in area.
  const bool beyond = request.width > side || request.height > side ||
                      std::uint64_t{request.width} * request.height >
                          std::uint64_t{profile.max_safe_width} * profile.max_safe_height ||
                      (request.is_video && request.duration_secs > safe_seconds);
  // The override silences only this check; memory and temperature are judged regardless.
  if (beyond && !request.pro_mode_override) {
    reasons.push_back(fmt::format(
        "Requested {}x{} ({}s) is above the recommended sweet spot for {} ({}x{}, {}s); render "
        "may take longer and stream more VRAM/RAM.",
        request.width, request.height, request.duration_secs, tier_message_name(profile.tier),
        profile.max_safe_width, profile.max_safe_height, safe_seconds));
    suggestions.push_back(
        "You can still render, or step down to the recommended tier for faster speed.");
    raise_to(decision, RenderBudgetDecision::WarnWithTips);
  }

  // From 82 to 87 °C a reason is added only if nothing has warned yet, whereas 88 °C or more
  // blocks whatever came before. An unknown temperature changes nothing.
  if (gpu_temp_c) {
    const std::uint32_t t = *gpu_temp_c;
    if (t >= 88) {
      reasons.push_back(fmt::format(
          "GPU temperature is very high ({}°C). Waiting for cooldown protects hardware.", t));
      suggestions.push_back("Let your GPU cool down for 30-60 seconds before starting.");
      decision = RenderBudgetDecision::BlockCritical;
    } else if (t >= 82 && decision == RenderBudgetDecision::Allow) {
      reasons.push_back(fmt::format("GPU temperature is elevated ({}°C).", t));
      suggestions.push_back("Let your GPU cool down between renders.");
      decision = RenderBudgetDecision::WarnWithTips;
    }
  }
  return verdict;
}

RenderBudgetVerdict check_render_preflight(const RenderBudgetRequest& request) {
  const GpuInfo gpu = detect_gpu();
  const MemoryInfo memory = memory_info();
  // The profile and the evaluation share one memory reading, so limits and figures belong to the
  // same moment.
  return evaluate_render_budget(request, safety_profile_for(gpu, memory), memory, gpu.vram_free_mb,
                                gpu.temperature_c);
}

std::optional<std::string> guardrails_refusal(const RenderBudgetVerdict& verdict) {
  if (verdict.decision != RenderBudgetDecision::BlockCritical) return std::nullopt;
  std::string joined;
  // Joins every reason, including warnings raised beside the block, such as a size beyond the
  // sweet spot.
  for (const std::string& reason : verdict.reasons) {
    if (!joined.empty()) joined += " | ";
    joined += reason;
  }
  return "Blocked by Smart Guardrails: " + joined;
}

}  // namespace zorvane::system
