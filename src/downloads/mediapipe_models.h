// The two image-analysis model files the page's segmentation and face
// landmark tasks load: fetched once into <enginesDir>/mediapipe and answered
// by path.
//
// A file counts as present from its size threshold on and, where the
// digest is pinned, only while it has that SHA-256; a damaged file is
// fetched again. A download is installed only when its body reaches the
// threshold and has the pinned SHA-256; it is written to a temporary file
// of its own (so overlapping calls never share one) that is removed on
// every failure, so a bad body never replaces the file in place. When the
// host cannot be reached the answer is "The pre-blur models could not be
// downloaded. Check the connection, or turn the pre-blur off." (the
// transport's own text goes to the log).
//
// Blocks for the download (at most 120 s); any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/try.h"

namespace zorvane::downloads {

struct MediapipeModel {
  std::string_view file_name;
  std::uint64_t present_from;  // bytes
  std::string_view url_path;
  // Lower-case hex; empty where the published file's digest is not known.
  std::string_view sha256;
  // The error texts: "Failed downloading {subject}: {}" and the like.
  std::string_view download_subject;  // "MediaPipe segmentation model"
  std::string_view status_subject;    // "MediaPipe model download"
  std::string_view bytes_subject;     // "MediaPipe model bytes"
  std::string_view file_subject;      // "model file"
};

extern const MediapipeModel kSegmenterModel;
extern const MediapipeModel kFaceLandmarkerModel;

// Where the files come from. The defaults are the public model host and
// the pinned digests; ZORVANE_MEDIAPIPE_BASE_URL replaces the host and
// ZORVANE_MEDIAPIPE_SHA256 ("name=hex,name=hex") the digests, for tests.
struct MediapipeSource {
  std::string base_url;
  std::map<std::string, std::string, std::less<>> sha256_by_name;  // overrides only
};
MediapipeSource mediapipe_source_from_environment();

// The model's path, downloading it when it is not present.
Result<std::filesystem::path> ensure_mediapipe_model(const MediapipeModel& model,
                                                     const std::filesystem::path& engines_dir,
                                                     const MediapipeSource& source);

}  // namespace zorvane::downloads
