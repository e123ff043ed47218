// SubmitRenderInput: the render request, read from the `input` argument of
// submit_render_job (a JSON value) or filled in by the agent server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/try.h"
#include "catalog/quant_variant.h"
#include "json/json.h"
#include "queue/job_record.h"

namespace zorvane::queue {

// The reader fills in no defaults: an absent or null optional key is none.
struct SubmitRenderInput {
  StudioMode mode = StudioMode::ref2va;
  std::string prompt;
  std::optional<std::string> prompt_neg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t duration_secs = 0;
  std::optional<std::int64_t> seed;
  std::optional<std::string> sampler;
  std::optional<std::uint32_t> steps;
  std::optional<float> cfg;
  std::vector<std::string> refs;
  std::optional<std::string> first_frame;
  std::optional<std::string> last_frame;
  std::vector<std::string> loras;
  std::optional<std::string> audio_mode;
  std::optional<std::string> audio_file;
  std::optional<catalog::QuantVariant> quant_override;
  std::optional<std::string> quality_preset;
  bool pro_mode_override = false;
  std::optional<std::string> source;
  std::optional<std::string> original_video_path;
  std::optional<bool> color_stabilize;
  std::optional<bool> upscale;
  std::optional<std::uint32_t> upscale_scale;
  std::optional<std::string> image_model;
  std::optional<bool> snapback;

  bool operator==(const SubmitRenderInput&) const = default;
};

// The object form (members in byte order of their keys) or the array form
// of 26 elements; failures carry no position (command arguments are values).
Result<SubmitRenderInput> deserialize_submit_render_input(const json::Value& value);

}  // namespace zorvane::queue

template <>
struct zorvane::json::Record<zorvane::queue::SubmitRenderInput> {
  using S = zorvane::queue::SubmitRenderInput;
  static constexpr std::string_view name = "SubmitRenderInput";
  static constexpr auto fields = std::make_tuple(
      req("mode", &S::mode), req("prompt", &S::prompt), opt("promptNeg", &S::prompt_neg),
      req("width", &S::width), req("height", &S::height), req("durationSecs", &S::duration_secs),
      opt("seed", &S::seed), opt("sampler", &S::sampler), opt("steps", &S::steps),
      opt("cfg", &S::cfg), req("refs", &S::refs), opt("firstFrame", &S::first_frame),
      opt("lastFrame", &S::last_frame), req("loras", &S::loras), opt("audioMode", &S::audio_mode),
      opt("audioFile", &S::audio_file), opt("quantOverride", &S::quant_override),
      opt("qualityPreset", &S::quality_preset), req("proModeOverride", &S::pro_mode_override),
      opt("source", &S::source), opt("originalVideoPath", &S::original_video_path),
      opt("colorStabilize", &S::color_stabilize), opt("upscale", &S::upscale),
      opt("upscaleScale", &S::upscale_scale), opt("imageModel", &S::image_model),
      opt("snapback", &S::snapback));
};
