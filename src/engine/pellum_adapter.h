// The engine's command lines.
//
// One builder per kind of run: video renders and H3 stills, Ideogram 4.6
// stills, and one x2 RelayVSR upscale pass (an x4 upscale is two passes).
// Every flag and every value is its own argument item; no shell is involved.
// All functions here are pure and never fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "catalog/quant_variant.h"
#include "catalog/studio_mode.h"
#include "system/hardware_assessment.h"

namespace zorvane::engine {

using catalog::StudioMode;

// The engine inputs of one render. Optional texts count as "given" only when
// they are not blank; the untrimmed text is passed (the audio file, trimmed).
struct EngineRenderRequest {
  std::optional<std::int64_t> seed;
  std::string checkpoint;
  std::string prompt;
  std::vector<std::string> refs;
  std::vector<std::string> loras;
  std::string output_path;
  std::optional<std::string> prompt_neg;
  std::optional<std::string> sampler;
  std::optional<std::string> shift;
  std::optional<std::string> knots;
  std::optional<std::string> quality_preset;
  std::optional<std::string> first_frame;
  std::optional<std::string> last_frame;
  std::optional<std::string> audio_mode;
  std::optional<std::string> audio_file;
  std::optional<std::string> gpu_load_mode;
  std::optional<std::string> engine_version;
  std::optional<std::string> image_model;
  std::optional<std::uint32_t> frames;
  std::optional<std::uint32_t> steps;
  std::optional<float> cfg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t window_frame_limit = 361;  // longest clip rendered without windows
  bool spark = false;
  bool live_preview = false;
  bool preview_decoder_installed = false;
  StudioMode mode = StudioMode::ref2va;
  std::optional<catalog::QuantVariant> quant_override;
  std::optional<bool> snapback;  // absent counts as true
};

inline EngineRenderRequest clone_render_request(const EngineRenderRequest& request) {
  return request;
}

// The engine inputs of one x2 upscale pass.
struct EngineUpscaleRequest {
  std::string input_path;
  std::string output_path;
  std::optional<std::string> gpu_load_mode;
  std::optional<std::string> engine_version;
  bool low_vram = false;
};

// The prompt files a render's command line refers to.
struct PromptFilePaths {
  std::filesystem::path prompt_path;
  std::optional<std::filesystem::path> neg_path;
};

using ArgList = std::vector<std::string>;

ArgList build_video_render_args(const EngineRenderRequest& request,
                                const std::filesystem::path& models_dir,
                                const system::HardwareSafetyProfile& profile,
                                const PromptFilePaths& prompts);
// For Ideogram 4.6 stills (image_model "ideogram46").
ArgList build_image_render_args(const EngineRenderRequest& request,
                                const std::filesystem::path& models_dir,
                                const system::HardwareSafetyProfile& profile,
                                const PromptFilePaths& prompts);
ArgList build_upscale_args(const EngineUpscaleRequest& request,
                           const std::filesystem::path& models_dir);

// "speed" when the request can use the engine's spectral speed-up.
std::optional<std::string> spectral_speed_mode(const EngineRenderRequest& request);
// The refusal text for a CFG above 1 on a clip rendered in windows.
std::optional<std::string> check_windowed_cfg(const EngineRenderRequest& request);

std::string video_vram_budget_arg(const system::HardwareSafetyProfile& profile);

// Whether a version text such as "v0.5.25" is at least major.minor.patch.
// Texts with fewer than three numeric parts pass no gate.
bool version_at_least(std::string_view version,
                      std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> minimum);

std::string format_seed(std::int64_t seed);

// The references that are not blank, in order, as written.
std::vector<std::string> collect_render_arg_list(const std::vector<std::string>& refs);

// Engine features and the first engine version that has them.
inline constexpr std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> kMetadataVersion{0, 5, 21};
inline constexpr std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> kSharpPreviewVersion{0, 5,
                                                                                              23};
inline constexpr std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> kSpectralVersion{0, 5, 25};

}  // namespace zorvane::engine
