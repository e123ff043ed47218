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

// Rewrites one yuv420p frame in place. Holds per-row scratch rows so that a
// pass over many frames allocates once.
class Yuv420Corrector {
 public:
  Yuv420Corrector(std::uint32_t width, std::uint32_t height, const YuvMatrix& matrix);
  void apply(const ChannelCorrection& correction, std::uint8_t* frame);

 private:
  void correct_row(const ChannelCorrection& correction, std::uint8_t* luma, int row);

  std::uint32_t width_, height_, chroma_width_, chroma_height_;
  YuvMatrix matrix_;
  // Chroma terms of R, G and B of the current row pair, at every chroma and
  // at every luma column; the first set then holds the blocks' sums.
  std::vector<float> half_r_, half_g_, half_b_;
  std::vector<float> chroma_r_, chroma_g_, chroma_b_;
  // Corrected R, G, B of the row pair's two rows (width rounded up to even).
  std::vector<float> red_[2], green_[2], blue_[2];
};

}  // namespace zorvane::media
