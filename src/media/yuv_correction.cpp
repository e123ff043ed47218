#include "media/yuv_correction.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "media/color_match.h"

namespace zorvane::media {

namespace {

// The loops below are written so that the compiler vectorises them (this
// file is built with -O3); the AVX-512 or AVX2 copies are picked at load
// time where the processor has them, and give the same bytes. No fused
// multiply-adds (the file is built with -ffp-contract=off, and AVX-512
// implies FMA): the gain and offset must round like the RGB lookup tables
// they stand for.
#define ZORVANE_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))

inline float limit(float v) { return std::min(std::max(v, 0.0f), 255.0f); }

// Four floats as one value (the width every x86-64 processor has), for the
// steps that pair neighbouring columns, which the vectoriser would
// otherwise do one element at a time.
using Floats4 = float __attribute__((vector_size(16)));
using Lanes4 = std::int32_t __attribute__((vector_size(16)));

inline Floats4 load4(const float* p) {
  Floats4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store4(float* p, Floats4 v) { std::memcpy(p, &v, sizeof v); }

// in[2x] + in[2x + 1] for four x from `in`.
inline Floats4 pair_sums(const float* in) {
  const Floats4 a = load4(in), b = load4(in + 4);
  return __builtin_shuffle(a, b, Lanes4{0, 2, 4, 6}) + __builtin_shuffle(a, b, Lanes4{1, 3, 5, 7});
}

struct Conversion {
  float y_offset, y_scale, c_scale;  // Y' = (Y - y_offset) x y_scale, C' = (C - 128) x c_scale
  float kr, kg, kb;
  float r_from_v, g_from_u, g_from_v, b_from_u;
};

Conversion conversion_of(const YuvMatrix& m) {
  Conversion c{};
  c.y_offset = m.full_range ? 0.0f : 16.0f;
  c.y_scale = m.full_range ? 1.0f : 255.0f / 219.0f;
  c.c_scale = m.full_range ? 1.0f : 255.0f / 224.0f;
  c.kr = m.kr;
  c.kb = m.kb;
  c.kg = 1.0f - m.kr - m.kb;
  c.r_from_v = 2.0f * (1.0f - m.kr);
  c.b_from_u = 2.0f * (1.0f - m.kb);
  c.g_from_u = 2.0f * m.kb * (1.0f - m.kb) / c.kg;
  c.g_from_v = 2.0f * m.kr * (1.0f - m.kr) / c.kg;
  return c;
}

// Chroma terms of R, G and B for one chroma row, then each repeated for
// the two luma columns it covers (two loops: each of them vectorises).
ZORVANE_VECTOR_CLONES
void expand_chroma(const Conversion c, const std::uint8_t* __restrict u,
                   const std::uint8_t* __restrict v, std::uint32_t chroma_width,
                   float* __restrict half_r, float* __restrict half_g, float* __restrict half_b,
                   float* __restrict out_r, float* __restrict out_g, float* __restrict out_b) {
  for (std::uint32_t x = 0; x < chroma_width; ++x) {
    const float cu = (static_cast<float>(u[x]) - 128.0f) * c.c_scale;
    const float cv = (static_cast<float>(v[x]) - 128.0f) * c.c_scale;
    half_r[x] = c.r_from_v * cv;
    half_g[x] = -c.g_from_u * cu - c.g_from_v * cv;
    half_b[x] = c.b_from_u * cu;
  }
  std::uint32_t x = 0;
  for (; x + 4 <= chroma_width; x += 4) {
    for (auto [half, out] : {std::pair{half_r, out_r}, {half_g, out_g}, {half_b, out_b}}) {
      const Floats4 h = load4(half + x);
      store4(out + 2 * x, __builtin_shuffle(h, Lanes4{0, 0, 1, 1}));
      store4(out + 2 * x + 4, __builtin_shuffle(h, Lanes4{2, 2, 3, 3}));
    }
  }
  for (; x < chroma_width; ++x) {
    out_r[2 * x] = out_r[2 * x + 1] = half_r[x];
    out_g[2 * x] = out_g[2 * x + 1] = half_g[x];
    out_b[2 * x] = out_b[2 * x + 1] = half_b[x];
  }
}

// Sums of each block's four values from the rows of a row pair. The values
// are whole numbers, so the sums are exact in any order.
ZORVANE_VECTOR_CLONES
void block_sums(const float* __restrict row0, const float* __restrict row1,
                std::uint32_t chroma_width, float* __restrict sums) {
  std::uint32_t x = 0;
  for (; x + 4 <= chroma_width; x += 4)
    store4(sums + x, pair_sums(row0 + 2 * x) + pair_sums(row1 + 2 * x));
  for (; x < chroma_width; ++x)
    sums[x] = (row0[2 * x] + row0[2 * x + 1]) + (row1[2 * x] + row1[2 * x + 1]);
}

// One luma row: each pixel to 8-bit RGB, through the correction (the same
// arithmetic as a 256-entry table per channel), and its new luma. The
// corrected colours are kept for the chroma of the block.
ZORVANE_VECTOR_CLONES
void correct_luma(const Conversion c, const float* __restrict gain, const float* __restrict offset,
                  std::uint8_t* __restrict luma, std::uint32_t width,
                  const float* __restrict chroma_r, const float* __restrict chroma_g,
                  const float* __restrict chroma_b, float* __restrict out_r,
                  float* __restrict out_g, float* __restrict out_b) {
  const float gr = gain[0], gg = gain[1], gb = gain[2];
  const float orr = offset[0] + 0.5f, og = offset[1] + 0.5f, ob = offset[2] + 0.5f;
  const float luma_of_linear = 1.0f / c.y_scale;
  for (std::uint32_t i = 0; i < width; ++i) {
    const float y = (static_cast<float>(luma[i]) - c.y_offset) * c.y_scale;
    // Decoded 8-bit RGB (rounded to the nearest code value).
    const float r8 = static_cast<float>(static_cast<int>(limit(y + chroma_r[i]) + 0.5f));
    const float g8 = static_cast<float>(static_cast<int>(limit(y + chroma_g[i]) + 0.5f));
    const float b8 = static_cast<float>(static_cast<int>(limit(y + chroma_b[i]) + 0.5f));
    // v x gain + offset + 0.5, limited, integer part: the table's value.
    const float r = static_cast<float>(static_cast<int>(limit(r8 * gr + orr)));
    const float g = static_cast<float>(static_cast<int>(limit(g8 * gg + og)));
    const float b = static_cast<float>(static_cast<int>(limit(b8 * gb + ob)));
    out_r[i] = r;
    out_g[i] = g;
    out_b[i] = b;
    const float lin = c.kr * r + c.kg * g + c.kb * b;
    luma[i] = static_cast<std::uint8_t>(
        static_cast<int>(limit(c.y_offset + lin * luma_of_linear + 0.5f)));
  }
}

// New chroma of one row of blocks from the average corrected colour of
// each block's four pixels (given as the sums of the four).
ZORVANE_VECTOR_CLONES
void block_chroma(const Conversion c, const float* __restrict sum_r, const float* __restrict sum_g,
                  const float* __restrict sum_b, std::uint32_t chroma_width,
                  std::uint8_t* __restrict u, std::uint8_t* __restrict v) {
  const float u_scale = 1.0f / (c.b_from_u * c.c_scale);
  const float v_scale = 1.0f / (c.r_from_v * c.c_scale);
  for (std::uint32_t x = 0; x < chroma_width; ++x) {
    const float r = sum_r[x] * 0.25f;
    const float g = sum_g[x] * 0.25f;
    const float b = sum_b[x] * 0.25f;
    const float lin = c.kr * r + c.kg * g + c.kb * b;
    u[x] = static_cast<std::uint8_t>(static_cast<int>(limit(128.5f + (b - lin) * u_scale)));
    v[x] = static_cast<std::uint8_t>(static_cast<int>(limit(128.5f + (r - lin) * v_scale)));
  }
}

}  // namespace

std::size_t yuv420_frame_bytes(std::uint32_t width, std::uint32_t height) {
  const std::size_t chroma = static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2);
  return static_cast<std::size_t>(width) * height + 2 * chroma;
}

Yuv420Corrector::Yuv420Corrector(std::uint32_t width, std::uint32_t height, const YuvMatrix& matrix)
    : width_(width),
      height_(height),
      chroma_width_((width + 1) / 2),
      chroma_height_((height + 1) / 2),
      matrix_(matrix) {
  const std::size_t padded = 2 * static_cast<std::size_t>(chroma_width_);
  for (auto* row : {&chroma_r_, &chroma_g_, &chroma_b_, &red_[0], &green_[0], &blue_[0], &red_[1],
                    &green_[1], &blue_[1]})
    row->assign(padded, 0.0f);
  for (auto* row : {&half_r_, &half_g_, &half_b_}) row->assign(chroma_width_, 0.0f);
}

void Yuv420Corrector::correct_row(const ChannelCorrection& correction, std::uint8_t* luma,
                                  int row) {
  correct_luma(conversion_of(matrix_), correction.gain.data(), correction.offset.data(), luma,
               width_, chroma_r_.data(), chroma_g_.data(), chroma_b_.data(), red_[row].data(),
               green_[row].data(), blue_[row].data());
  if (width_ % 2 != 0) {  // the last block has one column: count it twice
    red_[row][width_] = red_[row][width_ - 1];
    green_[row][width_] = green_[row][width_ - 1];
    blue_[row][width_] = blue_[row][width_ - 1];
  }
}

void Yuv420Corrector::apply(const ChannelCorrection& correction, std::uint8_t* frame) {
  const Conversion c = conversion_of(matrix_);
  std::uint8_t* luma = frame;
  std::uint8_t* u = frame + static_cast<std::size_t>(width_) * height_;
  std::uint8_t* v = u + static_cast<std::size_t>(chroma_width_) * chroma_height_;
  for (std::uint32_t j = 0; j < chroma_height_; ++j) {
    std::uint8_t* u_row = u + static_cast<std::size_t>(j) * chroma_width_;
    std::uint8_t* v_row = v + static_cast<std::size_t>(j) * chroma_width_;
    expand_chroma(c, u_row, v_row, chroma_width_, half_r_.data(), half_g_.data(), half_b_.data(),
                  chroma_r_.data(), chroma_g_.data(), chroma_b_.data());
    const std::uint32_t top = 2 * j;
    correct_row(correction, luma + static_cast<std::size_t>(top) * width_, 0);
    if (top + 1 < height_) {
      correct_row(correction, luma + static_cast<std::size_t>(top + 1) * width_, 1);
    } else {  // the last block has one row: count it twice
      red_[1] = red_[0];
      green_[1] = green_[0];
      blue_[1] = blue_[0];
    }
    block_sums(red_[0].data(), red_[1].data(), chroma_width_, half_r_.data());
    block_sums(green_[0].data(), green_[1].data(), chroma_width_, half_g_.data());
    block_sums(blue_[0].data(), blue_[1].data(), chroma_width_, half_b_.data());
    block_chroma(c, half_r_.data(), half_g_.data(), half_b_.data(), chroma_width_, u_row, v_row);
  }
}

}  // namespace zorvane::media
