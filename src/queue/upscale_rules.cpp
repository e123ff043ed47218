/*
 * Decides whether an upscale may run and names the files it writes. Readiness combines the active
 * engine's version with the presence of both model files, and the unavailable message is chosen
 * from that result. The scale and size checks work on plain numbers, and the path builders only
 * compose names without touching the disk.
 */
#include "queue/upscale_rules.h"

#include <fmt/format.h>

#include <system_error>

#include "engine/manager.h"
#include "engine/pellum_adapter.h"

namespace zorvane::queue {
namespace {

namespace fs = std::filesystem;

// Missing, unreadable, non-regular and zero-byte files all count as absent, so an empty
// placeholder does not make upscaling ready. Errors go to the error code instead of being thrown.
bool model_file_present(const fs::path& file) {
  std::error_code ec;
  auto st = fs::status(file, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  auto size = fs::file_size(file, ec);
  return !ec && size > 0;
}

}  // namespace

UpscaleAvailability check_upscale_availability(const fs::path& engines_dir,
                                               const fs::path& models_dir,
                                               const catalog::EngineCatalog& engines) {
  UpscaleAvailability a;
  // Without an active executable the version stays empty and support stays false, even if the
  // registry records a version.
  if (engine::find_active_engine_exe(engines_dir, engines)) {
    a.engine_version = engine::read_active_engines(engines_dir).active_pellum_version;
    a.engine_supported =
        a.engine_version && engine::version_at_least(*a.engine_version, {0, 5, 19});
  }
  a.models_installed =
      model_file_present(models_dir / "diffusion_models" /
                         "relayvsr_x2_lightx2v_int8_convrot.safetensors") &&
      model_file_present(models_dir / "vae" / "relayvsr_flash_vae_x2_fp32.safetensors");
  a.ready = a.engine_supported && a.models_installed;
  return a;
}

std::string upscale_unavailable_message(const UpscaleAvailability& availability) {
  if (availability.engine_supported)
    return "Upscale models are not installed. Download \"Upscale\" in the Model Manager first.";
  return "Upscale needs pellum 0.5.19 or newer. Update the engine in Pre-flight first.";
}

Result<std::optional<std::uint32_t>> check_upscale_scale(bool requested, std::uint32_t scale) {
  // An empty optional is a success meaning no upscale. An unrequested scale is not judged: (false,
  // 3) gives none, while (true, 3) is refused.
  if (!requested || scale <= 1) return std::optional<std::uint32_t>();
  if (scale == 2 || scale == 4) return std::optional<std::uint32_t>(scale);
  return fail(fmt::format("Upscale x{} is not supported (use x2 or x4)", scale));
}

Status check_upscale_input_size(std::uint32_t width, std::uint32_t height, bool is_video,
                                std::uint32_t scale) {
  // Images have one limit at every scale; for video it drops at x4. A 1280x720 clip passes at x2
  // but is refused at x4, since 1280 exceeds 832.
  const std::uint32_t limit = !is_video ? 1376 : scale < 4 ? 1280 : 832;
  if (std::max(width, height) > limit)
    return fail(fmt::format("This is {}x{}. Upscale x{} accepts up to {} px on the long side.",
                            width, height, scale, limit));
  return {};
}

fs::path upscaled_output_path(const fs::path& input, std::uint32_t factor) {
  const fs::path name = input.filename();
  std::string stem = name.empty() ? "output" : name.stem().string();
  // extension() includes the dot, which is dropped here because the format string below adds its
  // own.
  std::string ext = name.has_extension() ? name.extension().string().substr(1) : "mp4";
  if (stem.empty()) stem = "output";
  return input.parent_path() / fmt::format("{}_{}x.{}", stem, factor, ext);
}

fs::path upscale_output_name(const fs::path& outputs_dir, std::string_view stamp,
                             std::string_view job_id, std::string_view extension,
                             std::uint32_t scale) {
  // substr clamps its count, so an id shorter than six characters is used whole.
  return outputs_dir /
         fmt::format("upscale_{}_{}_{}x.{}", stamp, job_id.substr(0, 6), scale, extension);
}

}  // namespace zorvane::queue
