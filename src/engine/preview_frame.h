// One live preview picture of a running render.
#pragma once

#include <cstdint>
#include <string>

namespace zorvane::engine {

// RGB pixels, three bytes per pixel, rows top to bottom, carried as standard
// Base64 with "=" padding. Travels to the front end inside "job-log".
struct PreviewFrame {
  std::string rgbBase64;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const PreviewFrame&) const = default;
};

}  // namespace zorvane::engine
