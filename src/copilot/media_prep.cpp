/*
 * Turns the paths of a copilot request into labelled JPEG data URLs. Pictures are handled first,
 * one by one, then the video is sampled into frames; both go through the media layer with the same
 * temporary folder. A blank path or a failed conversion is skipped without an error, so callers
 * must count the returned lists rather than their inputs.
 */
#include "copilot/media_prep.h"

#include <cstdint>
#include <filesystem>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/trim.h"
#include "media/ffmpeg_media.h"
#include "platform/private_temp_folder.h"

namespace zorvane::copilot {

namespace {

std::string jpeg_data_url(std::string_view bytes) {
  return "data:image/jpeg;base64," + encode_base64(bytes);
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
  return base::base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

CopilotMedia prepare_copilot_media(const CopilotMediaInputs& inputs) {
  // Without a private folder the intermediate files go to the shared
  // temporary folder under unguessable names, as the media layer does.
  auto private_folder = platform::PrivateTempFolder::create("zorvane-copilot-");
  // private_folder has to stay alive until the last media call, since temp only names its path.
  const std::filesystem::path temp =
      private_folder ? private_folder->path() : std::filesystem::path();

  CopilotMedia out;
  // The cap counts list positions, blank ones included: of six paths only the first four are
  // looked at.
  const std::size_t pictures = std::min(inputs.image_paths.size(), kMaxPictures);
  for (std::size_t i = 0; i < pictures; ++i) {
    const std::string_view path = base::trim_whitespace(inputs.image_paths[i]);
    if (path.empty()) continue;
    auto jpeg =
        media::prepare_vision_image(inputs.ffmpeg, std::filesystem::path(path), kPictureSide, temp);
    if (!jpeg) continue;
    // The number follows the input position, so when the second path is skipped the third is still
    // "<Picture 3>".
    std::string label = i < inputs.image_labels.size() ? inputs.image_labels[i]
                                                       : fmt::format("<Picture {}>", i + 1);
    out.pictures.push_back({std::move(label), jpeg_data_url(*jpeg)});
  }

  if (inputs.video_path) {
    const std::string_view video = base::trim_whitespace(*inputs.video_path);
    if (!video.empty()) {
      auto frames = media::sample_video_frames(inputs.ffmpeg, std::filesystem::path(video),
                                               std::max<std::uint32_t>(inputs.duration_hint, 1),
                                               kFrameSide, temp);
      if (frames) {
        for (const media::LabelledFrame& frame : *frames)
          out.frames.push_back(
              {fmt::format("<Video 1> frame ({})", frame.label), jpeg_data_url(frame.jpeg)});
      }
    }
  }
  return out;
}

}  // namespace zorvane::copilot
