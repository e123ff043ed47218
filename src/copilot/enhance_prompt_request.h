// The `input` argument of `enhance_prompt`: what the user typed and the
// media attached to it; and what the command answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.h"

namespace zorvane::copilot {

// Carries one enhancement job from the command's JSON to the prompt builder and the media
// preparation. An absent optional has a meaning there: without audio_mode the model is told
// "generate", without swap_preset a swap uses the full replacement goal, and without
// model_override the default model is used.
struct EnhancePromptRequest {
  std::string task_kind{};
  std::string user_prompt{};
  std::vector<std::string> image_paths{};
  // Matched to image_paths by position. The list may be shorter: a path past its end is labelled
  // by its number, such as "<Picture 3>" for the third.
  std::vector<std::string> image_labels{};
  std::optional<std::string> video_path{};
  // Zero is accepted here and raised to 1 where the value is used.
  std::uint32_t duration_secs = 5;
  std::optional<std::string> audio_mode{};
  std::optional<std::string> swap_preset{};
  bool use_blurred_guide = false;
  std::optional<std::string> model_override{};

  bool operator==(const EnhancePromptRequest&) const = default;
};

struct EnhancePromptResult {
  std::string enhanced_prompt{};  // never empty
  std::string model_used{};
  // Counts what was prepared and sent, not what was asked for: three paths of which one cannot be
  // prepared give 2.
  std::uint64_t analyzed_images = 0;
  std::uint64_t analyzed_video_frames = 0;

  bool operator==(const EnhancePromptResult&) const = default;
};

}  // namespace zorvane::copilot

template <>
struct zorvane::json::Record<zorvane::copilot::EnhancePromptRequest> {
  using R = zorvane::copilot::EnhancePromptRequest;
  static constexpr std::string_view name = "EnhancePromptRequest";
  static constexpr auto fields = std::make_tuple(
      json::req("taskKind", &R::task_kind), json::req("userPrompt", &R::user_prompt),
      json::def("imagePaths", &R::image_paths), json::def("imageLabels", &R::image_labels),
      json::opt("videoPath", &R::video_path), json::def("durationSecs", &R::duration_secs),
      json::opt("audioMode", &R::audio_mode), json::opt("swapPreset", &R::swap_preset),
      json::def("useBlurredGuide", &R::use_blurred_guide),
      json::opt("modelOverride", &R::model_override));
};

template <>
struct zorvane::json::Record<zorvane::copilot::EnhancePromptResult> {
  using R = zorvane::copilot::EnhancePromptResult;
  static constexpr std::string_view name = "EnhancePromptResult";
  static constexpr auto fields = std::make_tuple(
      json::req("enhancedPrompt", &R::enhanced_prompt), json::req("modelUsed", &R::model_used),
      json::req("analyzedImages", &R::analyzed_images),
      json::req("analyzedVideoFrames", &R::analyzed_video_frames));
};
