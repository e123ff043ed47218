// The product's icon files (data/icons) as pixels, and the shape every size
// shares: a rounded square whose corners are transparent.
#pragma once

#include <stb_image.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zorvane::testing {

struct IconPixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;  // row by row, alpha in the top byte

  unsigned alpha(int x, int y) const { return argb[y * width + x] >> 24; }
};

// The icon file of one size (16, 32, ... 512); empty when it cannot be read.
inline IconPixels product_icon(int size) {
  const std::string s = std::to_string(size);
  const std::filesystem::path path = std::filesystem::path(ZORVANE_SOURCE_DIR) / "data" / "icons" /
                                     (s + "x" + s) / "com.kestrawin.zorvane.png";
  IconPixels icon;
  int channels = 0;
  unsigned char* rgba = stbi_load(path.c_str(), &icon.width, &icon.height, &channels, 4);
  if (!rgba) return {};
  for (int i = 0; i < icon.width * icon.height; ++i) {
    const unsigned char* p = rgba + 4 * i;
    icon.argb.push_back(std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 |
                        std::uint32_t{p[1]} << 8 | p[2]);
  }
  stbi_image_free(rgba);
  return icon;
}

// What is wrong with the shape of `icon`, or "" when its four corner
// pixels are transparent and its centre and the middles of its edges are
// opaque.
inline std::string icon_shape_fault(const IconPixels& icon) {
  const int w = icon.width, h = icon.height;
  if (w < 16 || h < 16 || icon.argb.size() != std::size_t(w) * h) return "no icon";
  std::string fault;
  for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}})
    if (icon.alpha(x, y) != 0)
      fault += "corner " + std::to_string(x) + "," + std::to_string(y) + " is not transparent; ";
  for (auto [x, y] :
       {std::pair{w / 2, h / 2}, {w / 2, 0}, {0, h / 2}, {w - 1, h / 2}, {w / 2, h - 1}})
    if (icon.alpha(x, y) != 255)
      fault += "pixel " + std::to_string(x) + "," + std::to_string(y) + " is not opaque; ";
  return fault;
}

// The mean opacity, 0 to 1: the share of the square the shape covers.
inline double icon_coverage(const IconPixels& icon) {
  double sum = 0;
  for (std::uint32_t p : icon.argb) sum += (p >> 24) / 255.0;
  return icon.argb.empty() ? 0 : sum / icon.argb.size();
}

}  // namespace zorvane::testing
