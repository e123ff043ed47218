// Whether upscaling is possible (engine 0.5.19 or newer and the two
// RelayVSR files), the accepted scales, the longest input side, and the
// names of upscaled files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/try.h"
#include "catalog/manifest.h"
#include "json/json.h"

namespace zorvane::queue {

struct UpscaleAvailability {
  bool engine_supported = false;
  std::optional<std::string> engine_version;
  bool models_installed = false;
  bool ready = false;

  bool operator==(const UpscaleAvailability&) const = default;
};

// Reads the engine registry and the file system only; never fails.
UpscaleAvailability check_upscale_availability(const std::filesystem::path& engines_dir,
                                               const std::filesystem::path& models_dir,
                                               const catalog::EngineCatalog& engines);
// The refusal for a not-ready availability: the engine text unless the
// engine is supported, then the models text.
std::string upscale_unavailable_message(const UpscaleAvailability& availability);

// none (not requested, or scale 0 or 1), 2, 4, or the unsupported-scale text.
Result<std::optional<std::uint32_t>> check_upscale_scale(bool requested, std::uint32_t scale);
// "This is {}x{}. Upscale x{} accepts up to {} px on the long side."
Status check_upscale_input_size(std::uint32_t width, std::uint32_t height, bool is_video,
                                std::uint32_t scale);

// clip.mp4 -> clip_2x.mp4 in the same folder ("output" / "mp4" when the
// name has no stem / extension).
std::filesystem::path upscaled_output_path(const std::filesystem::path& input,
                                           std::uint32_t factor);
// outputs_dir / "upscale_{stamp}_{first 6 of id}_{scale}x.{ext}"
std::filesystem::path upscale_output_name(const std::filesystem::path& outputs_dir,
                                          std::string_view stamp, std::string_view job_id,
                                          std::string_view extension, std::uint32_t scale);

}  // namespace zorvane::queue

template <>
struct zorvane::json::Record<zorvane::queue::UpscaleAvailability> {
  using U = zorvane::queue::UpscaleAvailability;
  static constexpr std::string_view name = "UpscaleAvailability";
  static constexpr auto fields = std::make_tuple(
      req("engineSupported", &U::engine_supported), opt("engineVersion", &U::engine_version),
      req("modelsInstalled", &U::models_installed), req("ready", &U::ready));
};
