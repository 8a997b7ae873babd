// SPDX-License-Identifier: BSD-3-Clause
// The stages of the 16-bit multi-resolution guided filter that differ from
// the 8-bit filter's (block sums split at the working depth, the offsets'
// full-precision correction, the output), and the strip that runs them
// around the 8-bit fits and coefficients stages a variant passes in. Loops
// over plain arrays, which each variant's file compiles for its own
// instruction set: everything here has internal linkage, so a file built
// for a wider instruction set cannot lend its copy to another.
#ifndef UVDENOISE_SRC_GUIDED_GUIDED_MULTIRES16_STAGES_H_
#define UVDENOISE_SRC_GUIDED_GUIDED_MULTIRES16_STAGES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "guided/guided_multires.h"
#include "guided/guided_multires16.h"
#include "guided/guided_multires_stages.h"

namespace uvd {
namespace {

// The remainders of the block sums below the working depth, for the
// channel and for the guide, on the coarse planes' geometry.
struct Multires16Planes {
  MultiresPlanes shared;  // the 8-bit stages' planes
  int32_t* remainder_p;
  int32_t* remainder_guide;
};

// Where the remainder planes start: after the 8-bit planes, 64-byte aligned.
constexpr size_t kMultires16PlaneAlign = 64;
inline size_t multires16_shared_bytes(size_t rows, size_t pairs) {
  const size_t bytes = guided_multires_scratch_bytes(rows, pairs);
  return (bytes + kMultires16PlaneAlign - 1) / kMultires16PlaneAlign * kMultires16PlaneAlign;
}
// Entries of one remainder plane: the coarse rows of the largest radius
// (a strip starting at an odd row has the most) by the coarse stride.
inline size_t multires16_remainder_entries(size_t rows, size_t pairs) {
  const MultiresGeometry g = multires_geometry(rows, pairs, kMultiresMaxRadius, true);
  return g.coarse_rows * g.coarse_stride;
}

inline Multires16Planes carve_multires16_planes(uint8_t* scratch, size_t rows, size_t pairs) {
  Multires16Planes planes{};
  planes.shared = carve_multires_planes(scratch, rows, pairs);
  planes.remainder_p = reinterpret_cast<int32_t*>(scratch + multires16_shared_bytes(rows, pairs));
  planes.remainder_guide = planes.remainder_p + multires16_remainder_entries(rows, pairs);
  return planes;
}

// One channel of the padded strip at output coordinates (strides in
// samples).
struct Multires16Channel {
  const uint16_t* chroma;
  ptrdiff_t chroma_stride;
  const uint16_t* guide;  // null: the channel guides itself
  ptrdiff_t guide_stride;
  int channel;
  int depth_shift;  // d = bits - 8
};

// Stage 1: block sums q, as q >> d into the 8-bit stages' coarse planes and
// their remainders into the remainder planes. The columns past the plane's
// width (its slack, which vector stages read) are zeroed.
inline void multires16_coarse_sums(const Multires16Channel& v, const MultiresGeometry& g,
                                   const Multires16Planes& planes) {
  const int d = v.depth_shift;
  const int32_t low = (int32_t{1} << d) - 1;
  const ptrdiff_t first_block = -1 - 2 * g.radius;
  auto split = [&](int32_t q, int32_t* high, int32_t* rem, size_t c) {
    high[c] = q >> d;
    rem[c] = q & low;
  };
  for (size_t k = 0; k < g.coarse_rows; ++k) {
    const ptrdiff_t y = 2 * (first_block + static_cast<ptrdiff_t>(k)) - g.row_phase;
    const uint16_t* c0 = v.chroma + y * v.chroma_stride + v.channel;
    const uint16_t* c1 = c0 + v.chroma_stride;
    int32_t* high_p = planes.shared.coarse_p + k * g.coarse_stride;
    int32_t* rem_p = planes.remainder_p + k * g.coarse_stride;
    for (size_t c = 0; c < g.coarse_cols; ++c) {
      const ptrdiff_t x = 2 * (first_block + static_cast<ptrdiff_t>(c));
      split(c0[2 * x] + c0[2 * x + 2] + c1[2 * x] + c1[2 * x + 2], high_p, rem_p, c);
    }
    std::fill(high_p + g.coarse_cols, high_p + g.coarse_stride, 0);
    if (v.guide == nullptr) continue;
    const uint16_t* g0 = v.guide + y * v.guide_stride;
    const uint16_t* g1 = g0 + v.guide_stride;
    int32_t* high_i = planes.shared.coarse_guide + k * g.coarse_stride;
    int32_t* rem_i = planes.remainder_guide + k * g.coarse_stride;
    for (size_t c = 0; c < g.coarse_cols; ++c) {
      const ptrdiff_t x = 2 * (first_block + static_cast<ptrdiff_t>(c));
      split(g0[x] + g0[x + 1] + g1[x] + g1[x + 1], high_i, rem_i, c);
    }
    std::fill(high_i + g.coarse_cols, high_i + g.coarse_stride, 0);
  }
}

// out[j] = sum over the side x side window at (row, j) of `plane`.
inline void multires16_window_row(const int32_t* plane, const MultiresGeometry& g, size_t row,
                                  int32_t* columns, int32_t* out) {
  const size_t len = g.coarse_cols;
  std::fill(columns, columns + len, 0);
  for (int k = 0; k < g.side; ++k) {
    const int32_t* in = plane + (row + static_cast<size_t>(k)) * g.coarse_stride;
    for (size_t j = 0; j < len; ++j) columns[j] += in[j];
  }
  for (size_t j = 0; j < g.fit_cols; ++j) {
    int32_t sum = 0;
    for (int k = 0; k < g.side; ++k) sum += columns[j + static_cast<size_t>(k)];
    out[j] = sum;
  }
}

// Stage 2b: each window's B' (fit plane 2) corrected to B / 2^d rounded
// with the remainders' B_r = (2^A - a_self) R_p - a_luma R_I.
inline void multires16_offsets(const MultiresGeometry& g, bool has_luma, int depth_shift,
                               const Multires16Planes& planes) {
  int32_t* const* t = planes.shared.rows;
  const int32_t half = int32_t{1} << (depth_shift - 1);
  for (size_t kf = 0; kf < g.fit_rows; ++kf) {
    multires16_window_row(planes.remainder_p, g, kf, t[0], t[1]);
    if (has_luma) multires16_window_row(planes.remainder_guide, g, kf, t[0], t[2]);
    const int32_t* a_luma = planes.shared.fit[0] + kf * g.fit_stride;
    const int32_t* a_self = planes.shared.fit[1] + kf * g.fit_stride;
    int32_t* b = planes.shared.fit[2] + kf * g.fit_stride;
    for (size_t j = 0; j < g.fit_cols; ++j) {
      int32_t b_r = (kMultiresAOne - a_self[j]) * t[1][j];
      if (has_luma) b_r -= a_luma[j] * t[2][j];
      b[j] += (b_r + half) >> depth_shift;
    }
  }
}

// Stage 4 on one row: the 8-bit filter's interpolation (weights 3 and 1
// across and down: the sample's block and the nearer neighbour), then
// a_luma I + a_self p + 2^d b, rounded and clamped. Acc is the type the
// sum is taken in: 32 bits hold it up to 12 bits a sample
// (2^17 2^12 + 2^26 2^4 < 2^31), 16-bit samples take 64.
// mixed: 3 rows of coefficient columns, values: 3 rows of `pairs`.
template <typename Acc>
void multires16_output_row(const Multires16Channel& v, const MultiresGeometry& g,
                           const MultiresPlanes& planes, int32_t max_value, size_t y, size_t pairs,
                           int32_t* const* mixed_rows, int32_t* const* values, uint16_t* dst) {
  constexpr int32_t kNear = 3;
  constexpr Acc kRounding = Acc{1} << (kMultiresOutBits - 1);
  const size_t in_block = y + static_cast<size_t>(g.row_phase);
  const size_t near_row = in_block / 2 + 1;
  const size_t far_row = in_block % 2 ? near_row + 1 : near_row - 1;
  const size_t cols = g.coef_cols;
  // The coefficient columns mixed down, then across for each output pair.
  for (int q = 0; q < 3; ++q) {
    const int32_t* near = planes.coef[q] + near_row * g.coef_stride;
    const int32_t* far = planes.coef[q] + far_row * g.coef_stride;
    int32_t* mixed = mixed_rows[q];
    for (size_t c = 0; c < cols; ++c) mixed[c] = kNear * near[c] + far[c];
    // Pair 2j lies in block column j + 1 beside column j, pair 2j + 1
    // beside column j + 2 (the row keeps one column past its last pair).
    int32_t* value = values[q];
    for (size_t j = 0; j < (pairs + 1) / 2; ++j) {
      value[2 * j] = kNear * mixed[j + 1] + mixed[j];
      value[2 * j + 1] = kNear * mixed[j + 1] + mixed[j + 2];
    }
  }
  const int32_t* a_luma = values[0];
  const int32_t* a_self = values[1];
  const int32_t* b = values[2];
  const auto yy = static_cast<ptrdiff_t>(y);
  const uint16_t* chroma = v.chroma + yy * v.chroma_stride + v.channel;
  const uint16_t* guide = v.guide ? v.guide + yy * v.guide_stride : nullptr;
  const int d = v.depth_shift;
  for (size_t x = 0; x < pairs; ++x) {
    const Acc luma = guide ? Acc{guide[x]} : Acc{0};
    const Acc t = Acc{a_luma[x]} * luma + Acc{a_self[x]} * Acc{chroma[2 * x]} +
                  static_cast<Acc>(Acc{b[x]} * (Acc{1} << d));
    const Acc q = std::clamp<Acc>((t + kRounding) >> kMultiresOutBits, 0, max_value);
    dst[2 * x + static_cast<size_t>(v.channel)] = static_cast<uint16_t>(q);
  }
}

// The per-pair values take the remainder plane of p, which the output no
// longer needs (it holds far more than 3 rows of pairs).
inline void multires16_output(const Multires16Channel& v, const MultiresGeometry& g, size_t rows,
                              size_t pairs, const Multires16Planes& planes, int32_t max_value,
                              uint16_t* dst, ptrdiff_t dst_stride) {
  constexpr int kWidestInt32Bits = 12;
  const size_t even_pairs = pairs + 1;  // the value rows are written in whole blocks
  int32_t* const values[3] = {planes.remainder_p, planes.remainder_p + even_pairs,
                              planes.remainder_p + 2 * even_pairs};
  for (size_t y = 0; y < rows; ++y) {
    uint16_t* out = dst + static_cast<ptrdiff_t>(y) * dst_stride;
    if (v.depth_shift + 8 <= kWidestInt32Bits) {
      multires16_output_row<int32_t>(v, g, planes.shared, max_value, y, pairs, planes.shared.rows,
                                     values, out);
    } else {
      multires16_output_row<int64_t>(v, g, planes.shared, max_value, y, pairs, planes.shared.rows,
                                     values, out);
    }
  }
}

// The strip: per channel, stage 1, the 8-bit fits (`fits(g, params,
// has_luma, planes)`), their offsets corrected, the 8-bit coefficients
// (`coefficients(g, planes)`), the output.
template <typename Fits, typename Coefficients>
void multires16_strip(const MultiresStrip16& in, const MultiresParams& params, uint16_t* dst,
                      ptrdiff_t dst_stride, uint8_t* scratch, Fits fits,
                      Coefficients coefficients) {
  const MultiresGeometry g = multires_geometry(in.rows, in.pairs, params.radius, in.odd_first_row);
  const Multires16Planes planes = carve_multires16_planes(scratch, in.rows, in.pairs);
  const bool has_luma = in.guide != nullptr;
  const int d = in.bits - 8;
  const int32_t max_value = (int32_t{1} << in.bits) - 1;
  for (int channel = 0; channel < 2; ++channel) {
    const Multires16Channel v{in.chroma, in.chroma_stride, in.guide, in.guide_stride, channel, d};
    multires16_coarse_sums(v, g, planes);
    fits(g, params, has_luma, planes.shared);
    multires16_offsets(g, has_luma, d, planes);
    coefficients(g, planes.shared);
    multires16_output(v, g, in.rows, in.pairs, planes, max_value, dst, dst_stride);
  }
}

}  // namespace
}  // namespace uvd

#endif  // UVDENOISE_SRC_GUIDED_GUIDED_MULTIRES16_STAGES_H_
