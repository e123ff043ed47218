#include "media/yuv_correction.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "media/color_match.h"

namespace zorvane::media {

namespace {

// The code below is written in eight-lane values and in loops that the
// compiler vectorises (this file is built with -O3); the AVX-512 or AVX2 copies are picked at load
// time where the processor has them, and give the same bytes. No fused
// multiply-adds (the file is built with -ffp-contract=off, and AVX-512
// implies FMA): the gain and offset must round like the RGB lookup tables
// they stand for.
#define ZORVANE_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
// The eight-lane values below are passed between inlined helpers only.
#pragma GCC diagnostic ignored "-Wpsabi"

// Eight floats (or 32-bit integers) as one value: one AVX2
// register, two of the SSE2 ones every x86-64 processor has.
using Floats8 = float __attribute__((vector_size(32)));
using Ints8 = std::int32_t __attribute__((vector_size(32)));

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

[[gnu::always_inline]] inline Floats8 splat(float v) { return Floats8{} + v; }

// The integer part of `v` limited to 0..255, as a float: the same as the
// integer part of `v` limited to 0..255 first, for either side of the
// range gives its end.
[[gnu::always_inline]] inline Floats8 whole_sample(const Floats8& v) {
  Ints8 i = __builtin_convertvector(v, Ints8);
  i = i < 0 ? Ints8{} : i;
  i = i > 255 ? Ints8{} + 255 : i;
  return __builtin_convertvector(i, Floats8);
}

// The same for one value, as a byte.
[[gnu::always_inline]] inline std::uint8_t sample_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
}

[[gnu::always_inline]] inline Floats8 load8(const float* p) {
  Floats8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline void store8(float* p, const Floats8& v) {
  std::memcpy(p, &v, sizeof v);
}

// The correction's constants, each in every lane.
struct Lanes {
  Floats8 y_offset, y_scale, c_scale, kr, kg, kb, r_from_v, minus_g_from_u, g_from_v, b_from_u;
  Floats8 gain[3], offset_half[3], luma_of_linear, u_scale, v_scale;
};

Lanes lanes_of(const Conversion& c, const ChannelCorrection& correction) {
  Lanes l;
  l.y_offset = splat(c.y_offset);
  l.y_scale = splat(c.y_scale);
  l.c_scale = splat(c.c_scale);
  l.kr = splat(c.kr);
  l.kg = splat(c.kg);
  l.kb = splat(c.kb);
  l.r_from_v = splat(c.r_from_v);
  l.minus_g_from_u = splat(-c.g_from_u);
  l.g_from_v = splat(c.g_from_v);
  l.b_from_u = splat(c.b_from_u);
  for (int i = 0; i < 3; ++i) {
    l.gain[i] = splat(correction.gain[i]);
    l.offset_half[i] = splat(correction.offset[i] + 0.5f);
  }
  l.luma_of_linear = splat(1.0f / c.y_scale);
  l.u_scale = splat(1.0f / (c.b_from_u * c.c_scale));
  l.v_scale = splat(1.0f / (c.r_from_v * c.c_scale));
  return l;
}

// Eight luma samples with their chroma terms: to 8-bit RGB (rounded to the
// nearest code value), through the correction (v x gain + offset + 0.5,
// limited, integer part: the 256-entry table's value), and the new luma.
// The corrected colours are given back for the chroma of their blocks.
[[gnu::always_inline]] inline void correct8(const Lanes& l, const float* in, float* out,
                                            const Floats8& chroma_r, const Floats8& chroma_g,
                                            const Floats8& chroma_b, Floats8& r, Floats8& g,
                                            Floats8& b) {
  const Floats8 y = (load8(in) - l.y_offset) * l.y_scale;
  const Floats8 r8 = whole_sample(y + chroma_r + 0.5f);
  const Floats8 g8 = whole_sample(y + chroma_g + 0.5f);
  const Floats8 b8 = whole_sample(y + chroma_b + 0.5f);
  r = whole_sample(r8 * l.gain[0] + l.offset_half[0]);
  g = whole_sample(g8 * l.gain[1] + l.offset_half[1]);
  b = whole_sample(b8 * l.gain[2] + l.offset_half[2]);
  const Floats8 lin = l.kr * r + l.kg * g + l.kb * b;
  store8(out, l.y_offset + lin * l.luma_of_linear + 0.5f);
}

// Sums of the four values of each of eight blocks, from the two rows'
// values of its sixteen columns (`first` the blocks' first eight columns).
// The values are whole numbers, so the sums are exact in any order.
[[gnu::always_inline]] inline Floats8 block_sums(const Floats8& first_top,
                                                 const Floats8& first_bottom,
                                                 const Floats8& second_top,
                                                 const Floats8& second_bottom) {
  const Floats8 first = first_top + first_bottom, second = second_top + second_bottom;
  return __builtin_shuffle(first, second, Ints8{0, 2, 4, 6, 8, 10, 12, 14}) +
         __builtin_shuffle(first, second, Ints8{1, 3, 5, 7, 9, 11, 13, 15});
}

// Eight blocks of one row pair: the sixteen columns of both luma rows and
// the eight chroma samples of each plane, as floats; gives the new samples
// before their integer part is taken and limited.
[[gnu::always_inline]] inline void correct_blocks8(const Lanes& l, const float* top,
                                                   const float* bottom, const float* u,
                                                   const float* v, float* out_top,
                                                   float* out_bottom, float* out_u, float* out_v) {
  const Floats8 cu = (load8(u) - 128.0f) * l.c_scale;
  const Floats8 cv = (load8(v) - 128.0f) * l.c_scale;
  const Floats8 half_r = l.r_from_v * cv;
  const Floats8 half_g = l.minus_g_from_u * cu - l.g_from_v * cv;
  const Floats8 half_b = l.b_from_u * cu;
  // Each chroma term for the two luma columns it covers.
  constexpr Ints8 kFirst{0, 0, 1, 1, 2, 2, 3, 3}, kSecond{4, 4, 5, 5, 6, 6, 7, 7};
  const Floats8 r_first = __builtin_shuffle(half_r, kFirst);
  const Floats8 g_first = __builtin_shuffle(half_g, kFirst);
  const Floats8 b_first = __builtin_shuffle(half_b, kFirst);
  const Floats8 r_second = __builtin_shuffle(half_r, kSecond);
  const Floats8 g_second = __builtin_shuffle(half_g, kSecond);
  const Floats8 b_second = __builtin_shuffle(half_b, kSecond);
  Floats8 r[4], g[4], b[4];  // top first, bottom first, top second, bottom second
  correct8(l, top, out_top, r_first, g_first, b_first, r[0], g[0], b[0]);
  correct8(l, bottom, out_bottom, r_first, g_first, b_first, r[1], g[1], b[1]);
  correct8(l, top + 8, out_top + 8, r_second, g_second, b_second, r[2], g[2], b[2]);
  correct8(l, bottom + 8, out_bottom + 8, r_second, g_second, b_second, r[3], g[3], b[3]);
  // New chroma from the average corrected colour of each block.
  const Floats8 avg_r = block_sums(r[0], r[1], r[2], r[3]) * 0.25f;
  const Floats8 avg_g = block_sums(g[0], g[1], g[2], g[3]) * 0.25f;
  const Floats8 avg_b = block_sums(b[0], b[1], b[2], b[3]) * 0.25f;
  const Floats8 lin = l.kr * avg_r + l.kg * avg_g + l.kb * avg_b;
  store8(out_u, 128.5f + (avg_b - lin) * l.u_scale);
  store8(out_v, 128.5f + (avg_r - lin) * l.v_scale);
}

// One row pair of `blocks` blocks (a multiple of eight), from `in` to `out`
// (which may be the same), through rows of floats in `scratch`: the loops
// that widen and narrow the samples are left to the vectoriser, which
// makes them the processor's own conversions.
ZORVANE_VECTOR_CLONES
void correct_row_pair(const Lanes& l, std::uint32_t blocks, const std::uint8_t* in_top,
                      const std::uint8_t* in_bottom, const std::uint8_t* in_u,
                      const std::uint8_t* in_v, std::uint8_t* out_top, std::uint8_t* out_bottom,
                      std::uint8_t* out_u, std::uint8_t* out_v, float* __restrict scratch) {
  const std::uint32_t columns = 2 * blocks;
  float* __restrict top = scratch;
  float* __restrict bottom = top + columns;
  float* __restrict u = bottom + columns;
  float* __restrict v = u + blocks;
  for (std::uint32_t x = 0; x < columns; ++x) {
    top[x] = static_cast<float>(in_top[x]);
    bottom[x] = static_cast<float>(in_bottom[x]);
  }
  for (std::uint32_t x = 0; x < blocks; ++x) {
    u[x] = static_cast<float>(in_u[x]);
    v[x] = static_cast<float>(in_v[x]);
  }
  for (std::uint32_t x = 0; x < blocks; x += 8)
    correct_blocks8(l, top + 2 * x, bottom + 2 * x, u + x, v + x, top + 2 * x, bottom + 2 * x,
                    u + x, v + x);
  for (std::uint32_t x = 0; x < columns; ++x) {
    out_top[x] = sample_byte(top[x]);
    out_bottom[x] = sample_byte(bottom[x]);
  }
  for (std::uint32_t x = 0; x < blocks; ++x) {
    out_u[x] = sample_byte(u[x]);
    out_v[x] = sample_byte(v[x]);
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
      matrix_(matrix),
      // Two rows of floats and two chroma rows, of the padded width.
      scratch_(6 * static_cast<std::size_t>((chroma_width_ + 7) / 8 * 8)),
      spare_row_(width) {}

void Yuv420Corrector::apply(const ChannelCorrection& correction, std::uint8_t* frame) {
  apply(correction, frame, frame);
}

void Yuv420Corrector::apply(const ChannelCorrection& correction, const std::uint8_t* in,
                            std::uint8_t* out) {
  const Lanes l = lanes_of(conversion_of(matrix_), correction);
  const std::size_t luma_bytes = static_cast<std::size_t>(width_) * height_;
  const std::size_t chroma_bytes = static_cast<std::size_t>(chroma_width_) * chroma_height_;
  const std::uint8_t* in_u = in + luma_bytes;
  const std::uint8_t* in_v = in_u + chroma_bytes;
  std::uint8_t* out_u = out + luma_bytes;
  std::uint8_t* out_v = out_u + chroma_bytes;
  // The blocks past the last whole group of eight, and the blocks of an odd
  // width's last column or an odd height's last row, go through a padded
  // copy in which the missing pixels repeat their neighbours (which gives
  // those blocks the mean of the pixels they have).
  const std::uint32_t whole = width_ / 2 / 8 * 8;
  const std::uint32_t rest = chroma_width_ - whole;
  for (std::uint32_t j = 0; j < chroma_height_; ++j) {
    const std::size_t top = static_cast<std::size_t>(2 * j) * width_;
    const bool two_rows = 2 * j + 1 < height_;
    const std::size_t bottom = two_rows ? top + width_ : top;
    const std::size_t c = static_cast<std::size_t>(j) * chroma_width_;
    // A missing last row is stood in for by the one above it, and its
    // results are dropped.
    std::uint8_t* out_bottom = two_rows ? out + bottom : spare_row_.data();
    if (whole > 0)
      correct_row_pair(l, whole, in + top, in + bottom, in_u + c, in_v + c, out + top, out_bottom,
                       out_u + c, out_v + c, scratch_.data());
    if (rest == 0) continue;
    std::uint8_t pad[4][16], u[8], v[8];
    const std::uint32_t columns = width_ - 2 * whole;  // 2 x rest, or one fewer
    for (int row = 0; row < 2; ++row) {
      const std::uint8_t* from = in + (row == 0 ? top : bottom) + 2 * whole;
      std::memcpy(pad[row], from, columns);
      std::memset(pad[row] + columns, from[columns - 1], 16 - columns);
    }
    std::memcpy(u, in_u + c + whole, rest);
    std::memcpy(v, in_v + c + whole, rest);
    std::memset(u + rest, u[rest - 1], 8 - rest);
    std::memset(v + rest, v[rest - 1], 8 - rest);
    correct_row_pair(l, 8, pad[0], pad[1], u, v, pad[2], pad[3], u, v, scratch_.data());
    std::memcpy(out + top + 2 * whole, pad[2], columns);
    if (two_rows) std::memcpy(out + bottom + 2 * whole, pad[3], columns);
    std::memcpy(out_u + c + whole, u, rest);
    std::memcpy(out_v + c + whole, v, rest);
  }
}

}  // namespace zorvane::media
