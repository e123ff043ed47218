/*
 * Checks the in-place YUV 4:2:0 corrector against a slow reference that goes through RGB pixel by
 * pixel. Random frames are run through both for several sizes, matrices and corrections, and every
 * byte of all three planes may differ by at most one. The reference reads the input frame and
 * writes a copy, so it has to run before the corrector overwrites that frame. A second test pins
 * the buffer size for odd dimensions.
 */
#include "media/yuv_correction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "media/color_match.h"

namespace zorvane::media {
namespace {

// The planes an RGB correction gives: every pixel decoded to 8-bit RGB,
// passed through the per-channel 256-entry tables, encoded back, chroma from
// the mean colour of the pixels of its block. Written plainly, pixel by
// pixel, in double precision.
std::vector<std::uint8_t> corrected_through_rgb(const std::vector<std::uint8_t>& frame, int w,
                                                int h, const YuvMatrix& m,
                                                const ChannelCorrection& corr) {
  // Chroma sizes round up, so a 7x5 frame has 4x3 chroma planes.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const double kr = m.kr, kb = m.kb, kg = 1 - kr - kb;
  // Limited range puts luma at 16 to 235 and chroma on 224 steps around 128; the factors stretch
  // both to the full 255, so luma 235 decodes to (235 - 16) * 255 / 219 = 255.
  const double yo = m.full_range ? 0 : 16, ys = m.full_range ? 1 : 255.0 / 219;
  const double cs = m.full_range ? 1 : 255.0 / 224;
  // Adds a half and then truncates, in float: 100 with gain 0.8 and offset -20 gives 60.5 and so
  // 60. Clamping comes before the cast, which keeps the result within 0 to 255.
  auto table = [&](int c, double v) {
    const float mapped = static_cast<float>(v) * corr.gain[c] + corr.offset[c] + 0.5f;
    return static_cast<int>(std::clamp(mapped, 0.0f, 255.0f));
  };
  auto round8 = [](double v) {
    return static_cast<int>(std::floor(std::clamp(v, 0.0, 255.0) + 0.5));
  };
  std::vector<std::uint8_t> out = frame;
  // The planes follow one another without padding: at 7x5, U starts at byte 35 and V at 47.
  const std::uint8_t* u = frame.data() + w * h;
  const std::uint8_t* v = u + cw * ch;
  for (int by = 0; by < ch; ++by)
    for (int bx = 0; bx < cw; ++bx) {
      const double cb = (u[by * cw + bx] - 128) * cs, cr = (v[by * cw + bx] - 128) * cs;
      double sum[3] = {0, 0, 0};
      int count = 0;
      // The bounds cut blocks at an odd right or bottom edge to 2 pixels or 1, so the mean below
      // divides by `count` and not by 4.
      for (int y = 2 * by; y < std::min(h, 2 * by + 2); ++y)
        for (int x = 2 * bx; x < std::min(w, 2 * bx + 2); ++x) {
          const double l = (frame[y * w + x] - yo) * ys;
          const double r = l + 2 * (1 - kr) * cr, b = l + 2 * (1 - kb) * cb;
          // Green follows from the luma equation l = kr * r + kg * g + kb * b, solved for g.
          const double g = (l - kr * r - kb * b) / kg;
          const int rgb[3] = {table(0, round8(r)), table(1, round8(g)), table(2, round8(b))};
          out[y * w + x] = static_cast<std::uint8_t>(
              round8(yo + (kr * rgb[0] + kg * rgb[1] + kb * rgb[2]) / ys));
          for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
          ++count;
        }
      const double r = sum[0] / count, g = sum[1] / count, b = sum[2] / count;
      const double l = kr * r + kg * g + kb * b;
      // Reverses the decoding above: blue minus luma over 2 * (1 - kb) gives Cb, scaled back to
      // code values around 128.
      out[w * h + by * cw + bx] =
          static_cast<std::uint8_t>(round8(128 + (b - l) / (2 * (1 - kb)) / cs));
      out[w * h + cw * ch + by * cw + bx] =
          static_cast<std::uint8_t>(round8(128 + (r - l) / (2 * (1 - kr)) / cs));
    }
  return out;
}

TEST(Yuv420Correction, MatchesTheRgbCorrectionWithinOneCodeValue) {
  const ChannelCorrection mild{{0.8f, 1.1f, 1.25f}, {-20.0f, 15.0f, 3.0f}};
  const ChannelCorrection strong{{2.0f, 0.5f, 1.0f}, {-100.0f, 90.0f, 0.0f}};  // clips both ways
  const ChannelCorrection flat{{1.0f, 1.0f, 1.0f}, {-12.5f, -12.5f, -12.5f}};
  const YuvMatrix bt601{}, bt709{0.2126f, 0.0722f, false}, full{0.299f, 0.114f, true};
  std::mt19937 random(7);
  // Whole groups of eight blocks, blocks past them, and an odd last column
  // or row, alone and together.
  for (auto [w, h] : {std::pair{64, 6}, std::pair{7, 5}, std::pair{1, 1}, std::pair{33, 2},
                      std::pair{37, 5}, std::pair{48, 3}})
    for (const YuvMatrix& m : {bt601, bt709, full})
      for (const ChannelCorrection& corr : {mild, strong, flat}) {
        std::vector<std::uint8_t> frame(yuv420_frame_bytes(w, h));
        // Random bytes include luma and chroma outside the limited range, so the clamping is
        // exercised as well. The fixed seed repeats the same frames on every run.
        for (auto& b : frame) b = static_cast<std::uint8_t>(random());
        const auto want = corrected_through_rgb(frame, w, h, m, corr);
        Yuv420Corrector corrector(w, h, m);
        corrector.apply(corr, frame.data());
        int worst = 0;
        for (std::size_t i = 0; i < frame.size(); ++i)
          worst = std::max(worst, std::abs(frame[i] - want[i]));
        EXPECT_LE(worst, 1) << w << "x" << h << " kr " << m.kr << " full " << m.full_range
                            << " gain " << corr.gain[0];
      }
}

TEST(Yuv420Correction, FrameSizeRoundsChromaUp) {
  EXPECT_EQ(yuv420_frame_bytes(1280, 720), 1280u * 720 * 3 / 2);
  // 35 luma bytes plus two chroma planes of 4 * 3 make 59; halving 7 and 5 downwards would give
  // only 47.
  EXPECT_EQ(yuv420_frame_bytes(7, 5), 35u + 2 * 4 * 3);
}

}  // namespace
}  // namespace zorvane::media
