// One live preview picture of a running render.
#pragma once

#include <cstdint>
#include <string>

#include "json/json.h"

namespace zorvane::engine {

// RGB pixels, three bytes per pixel, rows top to bottom, carried as standard
// Base64 with "=" padding. Travels to the front end inside "job-log".
struct PreviewFrame {
  std::string rgb_base64;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const PreviewFrame&) const = default;
};

}  // namespace zorvane::engine

namespace zorvane::json {
// Keys in this order: "width", "height", "rgbBase64".
template <>
struct Record<engine::PreviewFrame> {
  using F = engine::PreviewFrame;
  static constexpr std::string_view name = "PreviewFrame";
  static constexpr auto fields = std::make_tuple(req("width", &F::width), req("height", &F::height),
                                                 req("rgbBase64", &F::rgb_base64));
};
}  // namespace zorvane::json
