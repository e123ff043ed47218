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

namespace zorvane::engine {

// The kind of render, quantisation and hardware tier as the builders see
// them. The caller maps its job and hardware records onto these.
enum class EngineMode { ref2va, fl2va, h3_image };
enum class EngineQuant { int4, nvfp4 };
enum class EngineTier { tier_s, tier_a, tier_b, tier_c, unsupported };

// The safe limits of the machine's hardware tier that shape a command line.
struct EngineSafetyLimits {
  EngineTier tier = EngineTier::unsupported;
  EngineQuant recommendedQuant = EngineQuant::int4;
  bool forceVaeInt8 = false;
  std::uint64_t dynamicVramBudgetMb = 0;
  bool disablePreloadCodecs = false;
  bool enableQkvChunkAuto = false;
};

// The engine inputs of one render. Optional texts count as "given" only when
// they are not blank; the untrimmed text is passed (the audio file, trimmed).
struct EngineRenderRequest {
  std::optional<std::int64_t> seed;
  std::string checkpoint;
  std::string prompt;
  std::vector<std::string> refs;
  std::vector<std::string> loras;
  std::string outputPath;
  std::optional<std::string> promptNeg;
  std::optional<std::string> sampler;
  std::optional<std::string> shift;
  std::optional<std::string> knots;
  std::optional<std::string> qualityPreset;
  std::optional<std::string> firstFrame;
  std::optional<std::string> lastFrame;
  std::optional<std::string> audioMode;
  std::optional<std::string> audioFile;
  std::optional<std::string> gpuLoadMode;
  std::optional<std::string> engineVersion;
  std::optional<std::string> imageModel;
  std::optional<std::uint32_t> frames;
  std::optional<std::uint32_t> steps;
  std::optional<float> cfg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t windowFrameLimit = 361;  // longest clip rendered without windows
  bool spark = false;
  bool livePreview = false;
  bool previewDecoderInstalled = false;
  EngineMode mode = EngineMode::ref2va;
  std::optional<EngineQuant> quantOverride;
  std::optional<bool> snapback;  // absent counts as true
};

inline EngineRenderRequest clone_render_request(const EngineRenderRequest& request) {
  return request;
}

// The engine inputs of one x2 upscale pass.
struct EngineUpscaleRequest {
  std::string inputPath;
  std::string outputPath;
  std::optional<std::string> gpuLoadMode;
  std::optional<std::string> engineVersion;
  bool lowVram = false;
};

// The prompt files a render's command line refers to.
struct PromptFilePaths {
  std::filesystem::path promptPath;
  std::optional<std::filesystem::path> negPath;
};

using ArgList = std::vector<std::string>;

ArgList build_video_render_args(const EngineRenderRequest& request,
                                const std::filesystem::path& models_dir,
                                const EngineSafetyLimits& profile, const PromptFilePaths& prompts);
// For Ideogram 4.6 stills (imageModel "ideogram46").
ArgList build_image_render_args(const EngineRenderRequest& request,
                                const std::filesystem::path& models_dir,
                                const EngineSafetyLimits& profile, const PromptFilePaths& prompts);
ArgList build_upscale_args(const EngineUpscaleRequest& request,
                           const std::filesystem::path& models_dir);

// "speed" when the request can use the engine's spectral speed-up.
std::optional<std::string> spectral_speed_mode(const EngineRenderRequest& request);
// The refusal text for a CFG above 1 on a clip rendered in windows.
std::optional<std::string> check_windowed_cfg(const EngineRenderRequest& request);

std::string video_vram_budget_arg(const EngineSafetyLimits& profile);

// Whether a version text such as "v0.5.25" is at least major.minor.patch.
// Texts with fewer than three numeric parts pass no gate.
bool version_at_least(std::string_view version, std::tuple<std::uint32_t, std::uint32_t,
                                                            std::uint32_t> minimum);

std::string format_seed(std::int64_t seed);

// The references that are not blank, in order, as written.
std::vector<std::string> collect_render_arg_list(const std::vector<std::string>& refs);

// Engine features and the first engine version that has them.
inline constexpr std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> kMetadataVersion{0, 5, 21};
inline constexpr std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> kSharpPreviewVersion{0, 5,
                                                                                             23};
inline constexpr std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> kSpectralVersion{0, 5, 25};

}  // namespace zorvane::engine
