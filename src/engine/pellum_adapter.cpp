/*
 * Turns a render or upscale request, the models folder and a hardware profile into the argument
 * list for one "render" run of the engine. Three builders, for video, image and upscale, append
 * flag and value pairs in turn and take the derived values from small helpers that map settings,
 * budgets and versions to text. The functions keep no state between calls and start nothing.
 * Engine features that depend on the version are gated by version_at_least, and an unknown version
 * counts as too old. check_windowed_cfg stands apart from the builders, so a caller has to ask it
 * separately.
 */
#include "engine/pellum_adapter.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/trim.h"
#include "base/utf8.h"

namespace zorvane::engine {
namespace {

bool is_given(const std::optional<std::string>& text) { return text && !base::is_blank(*text); }

// Flag and value become two separate list elements, so a value containing spaces stays whole. A
// flag pushed twice appears twice; --ref, --lora and --quant rely on that.
void push(ArgList& args, std::string_view flag, std::string value) {
  args.emplace_back(flag);
  args.push_back(std::move(value));
}

std::string gpu_limit_arg(const std::optional<std::string>& mode) {
  // An absent mode counts as "smooth", which has no branch of its own: it ends at 85%, as does any
  // unrecognised text.
  const std::string_view m = mode ? std::string_view(*mode) : "smooth";
  if (m == "max") return "off";
  if (m == "auto") return "auto";
  if (m == "multitask") return "70%";
  return "85%";
}

std::string preload_codecs_arg(const system::HardwareSafetyProfile& profile) {
  return profile.disable_preload_codecs ? "off" : "on";
}

// A budget of at least 4096 MB in the profile is used as it stands; a smaller one, zero included,
// gives way to a fixed figure for the tier.
std::uint64_t image_budget_base_mb(const system::HardwareSafetyProfile& profile) {
  if (profile.dynamic_vram_budget_mb >= 4096) return profile.dynamic_vram_budget_mb;
  switch (profile.tier) {
    case system::HardwareTier::TierS:
      return 20480;
    case system::HardwareTier::TierA:
      return 9216;
    case system::HardwareTier::TierB:
      return 6144;
    case system::HardwareTier::TierC:
    case system::HardwareTier::Unsupported:
      return 5120;
  }
  return 5120;
}

std::string image_vram_budget_arg(const system::HardwareSafetyProfile& profile) {
  const std::uint64_t base = image_budget_base_mb(profile);
  // Holds back 2048 MB but never goes below 3072: a base of 9216 gives 7168mb, while 4096 gives
  // 3072mb rather than 2048mb.
  const std::uint64_t value = base >= 2048 + 3072 ? base - 2048 : 3072;
  return std::to_string(value) + "mb";
}

// The multiple of 32 nearest to the side (at least 64), halves going up.
std::uint64_t snap_side(std::uint32_t side) {
  // Adding 16 and clearing the low five bits rounds to the nearest multiple: 720 becomes 736, 1080
  // becomes 1088. The 64-bit type keeps the addition from wrapping for sides near the 32-bit
  // maximum.
  return (std::max<std::uint64_t>(side, 64) + 16) & ~std::uint64_t{31};
}

std::string preview_mode_arg(const EngineRenderRequest& r) {
  if (!r.live_preview) return "off";
  if (r.preview_decoder_installed) return "on";
  // Reached only without the preview decoder: versions from kSharpPreviewVersion on are told
  // "linear", older or unknown ones get "on".
  if (r.engine_version && version_at_least(*r.engine_version, kSharpPreviewVersion))
    return "linear";
  return "on";
}

std::string dit_quant_arg(const EngineRenderRequest& r,
                          const system::HardwareSafetyProfile& profile) {
  // A checkpoint name containing "int8" in any letter case decides first, so even quant_override
  // cannot change it. Otherwise the override precedes the profile's recommendation.
  if (base::ascii_lower(r.checkpoint).find("int8") != std::string::npos) return "dit=int8";
  const catalog::QuantVariant q = r.quant_override.value_or(profile.recommended_quant);
  return q == catalog::QuantVariant::Nvfp4 ? "dit=nvfp4" : "dit=w4a8";
}

// Trims the text but compares case exactly: " euler " matches "euler", "Euler" does not.
bool trimmed_is_one_of(const std::optional<std::string>& text,
                       std::initializer_list<std::string_view> names) {
  if (!text) return false;
  const std::string_view t = base::trim_whitespace(*text);
  return std::find(names.begin(), names.end(), t) != names.end();
}

std::string window_blend_arg(const EngineRenderRequest& r) {
  return trimmed_is_one_of(r.sampler,
                           {"er_sde", "dpmpp_2m", "dpmpp_2m_sde", "dpmpp_3m_sde", "res_multistep"})
             ? "pin"
             : "warmup";
}

// CFG to two decimals in 32-bit arithmetic, halves away from zero: the
// engine compares the value it is given this way.
float rounded_cfg(float cfg) { return std::round(cfg * 100.0f) / 100.0f; }

// A clip of exactly window_frame_limit frames is not windowed, nor is one without a frame count.
// The window flags and the CFG check share this test, so they agree on which clips are meant.
bool is_windowed(const EngineRenderRequest& r) {
  return r.mode != StudioMode::h3_image && r.frames && *r.frames > r.window_frame_limit;
}

std::string file_ref(const std::filesystem::path& path) { return "@" + path.string(); }

}  // namespace

// Unlike the image budget, nothing is held back here: 8192 gives 8192mb, where an image run gets
// 6144mb.
std::string video_vram_budget_arg(const system::HardwareSafetyProfile& profile) {
  if (profile.dynamic_vram_budget_mb >= 4096) {
    return std::to_string(profile.dynamic_vram_budget_mb) + "mb";
  }
  switch (profile.tier) {
    case system::HardwareTier::TierS:
      return "20gb";
    case system::HardwareTier::TierA:
      return "9gb";
    case system::HardwareTier::TierB:
      return "6gb";
    case system::HardwareTier::TierC:
    case system::HardwareTier::Unsupported:
      return "5120mb";
  }
  return "5120mb";
}

bool version_at_least(std::string_view version,
                      std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> minimum) {
  std::string_view v = base::trim_whitespace(version);
  while (v.starts_with('v')) v.remove_prefix(1);
  std::uint32_t parts[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = v.find('.');
    if (dot == std::string_view::npos && i < 2) return false;
    const auto part = base::parse_u32(base::trim_whitespace(v.substr(0, dot)));
    if (!part) return false;
    parts[i] = *part;
    v = dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1);
  }
  // Tuples compare part by part as numbers, so 0.10.0 ranks above 0.9.9.
  return std::tie(parts[0], parts[1], parts[2]) >= minimum;
}

std::string format_seed(std::int64_t seed) { return std::to_string(seed); }

std::vector<std::string> collect_render_arg_list(const std::vector<std::string>& refs) {
  std::vector<std::string> out;
  for (const auto& ref : refs) {
    if (!base::is_blank(ref)) out.push_back(ref);
  }
  return out;
}

// Every condition must hold, otherwise the flag is left out: a missing frame count or engine
// version rules it out, a missing CFG does not.
std::optional<std::string> spectral_speed_mode(const EngineRenderRequest& r) {
  if (r.quality_preset != "speed") return std::nullopt;
  if (r.mode == StudioMode::h3_image) return std::nullopt;
  if (!r.frames || *r.frames > r.window_frame_limit) return std::nullopt;
  if (!r.engine_version || !version_at_least(*r.engine_version, kSpectralVersion)) {
    return std::nullopt;
  }
  if (!trimmed_is_one_of(r.sampler, {"lcm", "euler", "piflow", "dpmpp_2m", "res_multistep"})) {
    return std::nullopt;
  }
  // Rounding comes first, so 1.004 counts as 1.00 and passes, while 1.006 becomes 1.01 and does
  // not.
  if (r.cfg && rounded_cfg(*r.cfg) > 1.0f) return std::nullopt;
  if (is_given(r.first_frame) || is_given(r.last_frame)) return std::nullopt;
  return "speed";
}

std::optional<std::string> check_windowed_cfg(const EngineRenderRequest& r) {
  if (!is_windowed(r) || !r.cfg) return std::nullopt;
  const float x = rounded_cfg(*r.cfg);
  // Written as a negation so that a NaN also yields no message.
  if (!(x > 1.0f)) return std::nullopt;
  return fmt::format(
      "CFG {:.2f} is not supported for clips longer than 6 seconds: pellum renders them in "
      "windows (MultiDiffusion), which only works with CFG 1.0. Set CFG to 1.0 (or auto), or "
      "shorten the clip to 6 seconds or less.",
      x);
}

ArgList build_video_render_args(const EngineRenderRequest& r,
                                const std::filesystem::path& models_dir,
                                const system::HardwareSafetyProfile& profile,
                                const PromptFilePaths& prompts) {
  const bool still = r.mode == StudioMode::h3_image;
  ArgList a = {"render"};
  push(a, "--models", models_dir.string());
  push(a, "--checkpoint", r.checkpoint);
  push(a, "--prompt", file_ref(prompts.prompt_path));
  push(a, "--size", fmt::format("{}x{}", snap_side(r.width), snap_side(r.height)));
  push(a, "--vram-budget", video_vram_budget_arg(profile));
  push(a, "--gpu-limit", gpu_limit_arg(r.gpu_load_mode));
  push(a, "--preload-codecs", preload_codecs_arg(profile));
  push(a, "--preview", preview_mode_arg(r));
  push(a, "-o", r.output_path);

  if (r.engine_version && version_at_least(*r.engine_version, kMetadataVersion)) {
    push(a, "--metadata", "none");
  }
  if (r.live_preview) push(a, "--preview-scale", "4");
  if (profile.enable_qkv_chunk_auto) push(a, "--qkv-chunk", "auto");
  if (prompts.neg_path) push(a, "--prompt-neg", file_ref(*prompts.neg_path));
  push(a, "--quant", dit_quant_arg(r, profile));
  if (still) push(a, "--image-vae", "auto");
  // A second --quant beside the dit one, covering the video decoder; stills skip it.
  if (!still && profile.force_vae_int8) push(a, "--quant", "vae-video-dec=int8");
  if (!still && r.frames) push(a, "--frames", std::to_string(*r.frames));
  if (is_windowed(r)) {
    push(a, "--window-frames", "121");
    push(a, "--window-overlap", "24");
    push(a, "--window-blend", window_blend_arg(r));
  }
  if (!still) {
    // A given audio file takes precedence over audio_mode; a blank one falls through to it.
    if (is_given(r.audio_file)) {
      push(a, "--audio", std::string(base::trim_whitespace(*r.audio_file)));
    } else if (r.audio_mode) {
      push(a, "--audio", *r.audio_mode);
    }
  }
  if (is_given(r.first_frame)) push(a, "--first-frame", *r.first_frame);
  if (is_given(r.last_frame)) push(a, "--last-frame", *r.last_frame);
  if (r.seed) push(a, "--seed", format_seed(*r.seed));
  if (is_given(r.sampler)) push(a, "--sampler", *r.sampler);
  if (r.steps) push(a, "--steps", std::to_string(*r.steps));
  if (r.cfg) push(a, "--cfg", fmt::format("{:.2f}", *r.cfg));
  if (is_given(r.shift)) push(a, "--shift", *r.shift);
  if (is_given(r.knots)) push(a, "--knots", *r.knots);
  if (!still && r.spark) push(a, "--spark", "on");
  if (spectral_speed_mode(r)) push(a, "--spectral", "speed");
  if (r.mode == StudioMode::ref2va && !r.refs.empty()) push(a, "--ref-cache", "auto");
  for (const auto& ref : collect_render_arg_list(r.refs)) push(a, "--ref", ref);
  for (const auto& lora : collect_render_arg_list(r.loras)) push(a, "--lora", lora);
  if (r.loras.empty()) push(a, "--lora", "none");
  return a;
}

ArgList build_image_render_args(const EngineRenderRequest& r,
                                const std::filesystem::path& models_dir,
                                const system::HardwareSafetyProfile& profile,
                                const PromptFilePaths& prompts) {
  ArgList a = {"render"};
  push(a, "--models", models_dir.string());
  push(a, "--checkpoint", r.checkpoint);
  push(a, "--text-encoder", "qwen3vl_8b_int8_convrot.safetensors");
  push(a, "--vae", "flux2-vae.safetensors");
  push(a, "--prompt", file_ref(prompts.prompt_path));
  push(a, "--steps", "12");
  push(a, "--vram-budget", image_vram_budget_arg(profile));
  push(a, "--gpu-limit", gpu_limit_arg(r.gpu_load_mode));
  push(a, "--preload-codecs", preload_codecs_arg(profile));
  push(a, "--preview", "off");
  push(a, "--metadata", "none");

  // Blank entries are dropped before counting, because the count selects the flags below: one
  // blank and one real reference count as a single reference.
  const auto refs = collect_render_arg_list(r.refs);
  // With exactly one reference no size is sent; with none or several, the requested sides go out
  // without snapping to 32.
  if (refs.size() != 1) push(a, "--size", fmt::format("{}x{}", r.width, r.height));
  for (const auto& ref : refs) push(a, "--ref", ref);
  // Only a snapback equal to false gives "off" here; two or more references force "off" whatever
  // the request says.
  if (refs.size() == 1) push(a, "--snapback", r.snapback == false ? "off" : "on");
  if (refs.size() >= 2) push(a, "--snapback", "off");
  if (r.seed) push(a, "--seed", format_seed(*r.seed));
  for (const auto& lora : collect_render_arg_list(r.loras)) push(a, "--lora", lora);
  push(a, "-o", r.output_path);
  return a;
}

ArgList build_upscale_args(const EngineUpscaleRequest& r, const std::filesystem::path& models_dir) {
  ArgList a = {"render"};
  push(a, "--models", models_dir.string());
  push(a, "-i", r.input_path);
  push(a, "--upscaler", "relayvsr:x2");
  push(a, "--gpu-limit", gpu_limit_arg(r.gpu_load_mode));
  push(a, "--preview", "off");
  if (r.engine_version && version_at_least(*r.engine_version, kMetadataVersion)) {
    push(a, "--metadata", "none");
  }
  // Without low_vram no budget flag is passed at all, since this builder receives no hardware
  // profile to derive one from.
  if (r.low_vram) push(a, "--vram-budget", "3gb");
  push(a, "-o", r.output_path);
  return a;
}

}  // namespace zorvane::engine
