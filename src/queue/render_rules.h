// How a render request's quality preset, LoRAs, sampler, steps and CFG turn
// into the engine settings of a video job, and the image helpers the
// request checks use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/try.h"
#include "queue/job_record.h"

namespace zorvane::queue {

inline constexpr std::string_view kCharacterSwapLora = "h3_character_swap_v1.5.safetensors";

struct ResolvedRenderSettings {
  std::vector<std::string> loras;  // in the order the engine receives them
  std::optional<std::string> sampler;
  std::optional<std::string> shift;
  std::optional<std::string> knots;
  std::optional<std::uint32_t> steps;
  std::optional<float> cfg;
  bool spark = false;
  // A turbo LoRA's knot schedule was applied because no step count was
  // given; read only by ref2va_speed_preset.
  bool turbo_schedule = false;

  bool operator==(const ResolvedRenderSettings&) const = default;
};

// The preset's LoRA, sampler, shift, knots, steps and CFG for `mode`,
// looking for the preset's LoRA files in models_dir/"loras"; a missing
// draft LoRA refuses, a missing turbo LoRA falls back.
Result<ResolvedRenderSettings> resolve_quality_preset(
    StudioMode mode, const std::filesystem::path& models_dir,
    const std::optional<std::string>& quality_preset, const std::vector<std::string>& loras,
    const std::optional<std::string>& sampler, std::optional<std::uint32_t> steps,
    std::optional<float> cfg);

// As resolve_quality_preset, with the character-swap LoRA taken out of the
// list, checked (Ref2VA only, file installed) and put back last with the
// user's strength.
Result<ResolvedRenderSettings> resolve_render_loras(
    StudioMode mode, const std::filesystem::path& models_dir,
    const std::optional<std::string>& quality_preset, const std::vector<std::string>& loras,
    const std::optional<std::string>& sampler, std::optional<std::uint32_t> steps,
    std::optional<float> cfg);

// True when one colon-separated part of the LoRA entry names the swap LoRA file
// (any folder, ASCII letter case ignored).
bool is_character_swap_lora(std::string_view spec);
// (swap specs, other specs), each in input order.
std::pair<std::vector<std::string>, std::vector<std::string>> split_character_swap_loras(
    const std::vector<std::string>& loras);

// "speed" for a Ref2VA request whose source is exactly "swap" or "studio"
// and whose settings took a turbo schedule.
std::optional<std::string> ref2va_speed_preset(StudioMode mode,
                                               const std::optional<std::string>& source,
                                               const ResolvedRenderSettings& settings);

// True for file names ending in .png, .jpg, .jpeg or .webp (any case).
bool is_image_path(const std::filesystem::path& path);
// Width and height from the image header; "Not a readable image: {}".
Result<std::pair<std::uint32_t, std::uint32_t>> read_image_size(const std::filesystem::path& path);

// True when the file can be read and holds at least 1,000,000 bytes.
bool lora_installed(const std::filesystem::path& models_dir, std::string_view file_name);

}  // namespace zorvane::queue
