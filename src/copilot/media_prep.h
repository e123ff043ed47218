// The pictures and video frames that travel with a copilot request: each
// scaled down by ffmpeg, labelled, and carried inline as a JPEG data URL.
// Nothing here fails: what cannot be prepared is left out, and the sizes of
// the lists say how much was sent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "media/ffmpeg.h"

namespace zorvane::copilot {

inline constexpr std::size_t kMaxPictures = 4;
inline constexpr std::uint32_t kPictureSide = 768;
inline constexpr std::uint32_t kFrameSide = 640;

struct CopilotAttachment {
  // "<Picture {n}>" or the caller's label; "<Video 1> frame ({when})".
  std::string label{};
  std::string url{};  // "data:image/jpeg;base64,..."
  bool operator==(const CopilotAttachment&) const = default;
};

struct CopilotMediaInputs {
  std::vector<std::string> image_paths{};
  std::vector<std::string> image_labels{};
  media::FfmpegProgram ffmpeg{};
  std::optional<std::string> video_path{};
  std::uint32_t duration_hint = 1;  // whole seconds, at least 1
};

struct CopilotMedia {
  std::vector<CopilotAttachment> pictures{};  // at most 4
  std::vector<CopilotAttachment> frames{};    // at most 3
};

// Blocks for one ffmpeg run per picture and frame (run it on a worker
// thread). Intermediate files live in a private folder that is removed
// before this returns.
CopilotMedia prepare_copilot_media(const CopilotMediaInputs& inputs);

// Standard Base64 (RFC 4648, "=" padding, no line breaks).
std::string encode_base64(std::string_view bytes);

}  // namespace zorvane::copilot
