// Content types for files served to the web view.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zorvane::platform {

// The content type of a file from its leading bytes where the format has a
// recognisable signature (WebAssembly, PNG, JPEG, WebP, WebM/Matroska, MP4,
// QuickTime, WAV, MP3, HTML ...), else from the extension of `path`
// (case-insensitive), else "application/octet-stream".
std::string_view media_type(std::string_view path, std::span<const std::uint8_t> head);

// The content type from the extension of `path` alone, or "" when unknown.
std::string_view media_type_for_extension(std::string_view path);

enum class MediaKind { other, image, video };

// Video or image by the extension of `path` (the text trimmed, letters of
// any case): .mp4, .mov, .mkv, .webm, .avi are videos; .png, .jpg, .jpeg,
// .webp images.
MediaKind media_kind(std::string_view path);

}  // namespace zorvane::platform
