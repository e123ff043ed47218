// Per-channel RGB gain and offset applied to a planar 4:2:0 frame (the
// decoder's own format) without leaving it: each pixel is taken to 8-bit
// RGB with the clip's matrix and range, corrected exactly as an RGB frame
// would be (v x gain + offset, rounded, limited to 0..255), and taken back.
// Luma is written per pixel, chroma from the average of the 2x2 block's
// corrected colours. Frames that need no correction never pass through
// here, so they reach the encoder as the decoder gave them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvane::media {

struct ChannelCorrection;

// How Y'CbCr relates to R'G'B': the luma weights of red and blue (green
// takes the rest) and whether the samples use the full 0..255 range
// instead of 16..235 luma and 16..240 chroma.
struct YuvMatrix {
  float kr = 0.299f;
  float kb = 0.114f;
  bool full_range = false;
};

// Bytes of one yuv420p frame: the luma plane, then the two chroma planes
// of half the width and height, rounded up.
std::size_t yuv420_frame_bytes(std::uint32_t width, std::uint32_t height);

// Corrects yuv420p frames, in place or from one buffer into another.
class Yuv420Corrector {
 public:
  Yuv420Corrector(std::uint32_t width, std::uint32_t height, const YuvMatrix& matrix);
  void apply(const ChannelCorrection& correction, std::uint8_t* frame);
  // `in` and `out` are whole frames, the same one or apart.
  void apply(const ChannelCorrection& correction, const std::uint8_t* in, std::uint8_t* out);

 private:
  std::uint32_t width_, height_, chroma_width_, chroma_height_;
  YuvMatrix matrix_;
  std::vector<float> scratch_;
  std::vector<std::uint8_t> spare_row_;
};

}  // namespace zorvane::media
