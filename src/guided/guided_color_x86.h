// SPDX-License-Identifier: BSD-3-Clause
// The x86 colour-guided strip, written once for SSE4.1 and AVX2: the box
// sums of guided_color_strip_C (column sums, window sums along the row,
// sums of the fits and the output) vectorised across G::kLanes32 columns
// in 32-bit lanes, the same integers as the reference; the per-window
// solve is the shared color_fit_windows. G is an instruction set's helpers
// (Sse41, Avx2); FitRow is the solve for a row of windows (color_fit_windows
// or a vector form of it that gives the same integers). Include only from a file built for G's
// instruction set; everything here has internal linkage.
//
// Each stage walks its row in whole vectors; a row that is not a multiple
// of them ends with a vector that overlaps the one before, so nothing is
// read or written past the row. Where that vector adds to running sums,
// the columns already done are masked off.
#ifndef UVDENOISE_SRC_GUIDED_GUIDED_COLOR_X86_H_
#define UVDENOISE_SRC_GUIDED_GUIDED_COLOR_X86_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "guided/guided_color.h"

namespace uvd {
namespace {

template <typename G>
using CReg = typename G::Reg;

// Calls step(j, done) for vectors of columns j.. covering [0, width), width
// at least one vector; `done` masks the lanes of columns an earlier step had.
template <typename G, typename Step>
void color_for_each_vector(size_t width, Step step) {
  constexpr size_t kLanes = G::kLanes32;
  size_t j = 0;
  for (; j + kLanes <= width; j += kLanes) step(j, G::zero());
  if (j < width) step(width - kLanes, G::lanes_below(static_cast<int>(j - (width - kLanes))));
}

template <typename G>
CReg<G> color_load(const int32_t* p) {
  return G::load(reinterpret_cast<const uint8_t*>(p));
}
template <typename G>
void color_store(int32_t* p, CReg<G> v) {
  G::store(reinterpret_cast<uint8_t*>(p), v);
}

// Sum of in[j .. j + kSide - 1] for the lanes' columns j.
template <typename G, int kSide>
CReg<G> color_window_sum(const int32_t* in) {
  CReg<G> sum = color_load<G>(in);
  for (int k = 1; k < kSide; ++k) sum = G::add32(sum, color_load<G>(in + k));
  return sum;
}

// Y, U and V of kLanes32 pairs from x of row y (Y 0 without a guide).
template <typename G>
struct ColorSamples {
  CReg<G> y, u, v;
};

template <typename G, bool kLuma>
ColorSamples<G> color_samples(const GuidedStrip& in, ptrdiff_t y, ptrdiff_t x) {
  const uint8_t* pairs = in.chroma + y * in.chroma_stride + 2 * x;
  const CReg<G> g = kLuma ? G::load_u8_to_u32(in.guide + y * in.guide_stride + x) : G::zero();
  return {g, G::channel_u32(pairs, 0), G::channel_u32(pairs, 1)};
}

// The nine quantities of a row's samples, in the order of the window sums.
// Lanes hold bytes, so each product is one 16-bit multiply-add.
template <typename G>
void color_quantities(const ColorSamples<G>& s, CReg<G> q[kColorSums]) {
  q[0] = s.y, q[1] = s.u, q[2] = s.v;
  q[3] = G::mul_small32(s.y, s.y), q[4] = G::mul_small32(s.y, s.u);
  q[5] = G::mul_small32(s.y, s.v), q[6] = G::mul_small32(s.u, s.u);
  q[7] = G::mul_small32(s.u, s.v), q[8] = G::mul_small32(s.v, s.v);
}

// Adds input row `add` and, unless null, takes away row `drop` from the
// column sums (column k holds pair k - 2r).
template <typename G, bool kLuma, int kRadius>
void color_update_column_sums(const GuidedStrip& in, ptrdiff_t add, const ptrdiff_t* drop,
                              const ColorScratch& s) {
  color_for_each_vector<G>(in.pairs + 4 * kRadius, [&](size_t k, CReg<G> done) {
    const ptrdiff_t x = static_cast<ptrdiff_t>(k) - 2 * kRadius;
    CReg<G> d[kColorSums];
    color_quantities<G>(color_samples<G, kLuma>(in, add, x), d);
    if (drop) {
      CReg<G> o[kColorSums];
      color_quantities<G>(color_samples<G, kLuma>(in, *drop, x), o);
      for (int m = 0; m < kColorSums; ++m) d[m] = G::sub32(d[m], o[m]);
    }
    for (int m = 0; m < kColorSums; ++m) {
      const CReg<G> delta = G::andnot(done, d[m]);
      color_store<G>(s.col[m] + k, G::add32(color_load<G>(s.col[m] + k), delta));
    }
  });
}

// Adds (kAdd) or takes away a row of fits from their column sums.
template <typename G, bool kAdd>
void color_update_fit_sums(size_t w1, const int32_t* const fit_row[kColorFits],
                           const ColorScratch& s) {
  for (int q = 0; q < kColorFits; ++q) {
    color_for_each_vector<G>(w1, [&](size_t j, CReg<G> done) {
      const CReg<G> delta = G::andnot(done, color_load<G>(fit_row[q] + j));
      const CReg<G> sum = color_load<G>(s.col_fit[q] + j);
      color_store<G>(s.col_fit[q] + j, kAdd ? G::add32(sum, delta) : G::sub32(sum, delta));
    });
  }
}

// One channel's T + D / 2 >> A, then / N^2 (below 2^22, so exact in the
// float division), clamped to [0, 255].
template <typename G, int kRadius>
CReg<G> color_output(CReg<G> a_y, CReg<G> a_u, CReg<G> a_v, CReg<G> b, const ColorSamples<G>& v) {
  constexpr int kN = (2 * kRadius + 1) * (2 * kRadius + 1);
  constexpr int32_t kD = kN * kN * kGuidedAOne;
  const CReg<G> weighted =
      G::add32(G::add32(G::mullo32(a_y, v.y), G::mullo32(a_u, v.u)), G::mullo32(a_v, v.v));
  const CReg<G> t = G::add32(G::mullo32(G::splat32(kN), weighted), b);
  const CReg<G> rounded =
      G::template shift_right_signed32<kGuidedABits>(G::add32(t, G::splat32(kD / 2)));
  const CReg<G> q = G::divide_u32(G::max32(rounded, G::zero()), G::splat32(kN * kN));
  return G::min32(q, G::splat32(255));
}

template <typename G, bool kLuma, int kRadius>
void color_output_row(const GuidedStrip& in, size_t y, uint8_t* out_row, const ColorScratch& s) {
  constexpr int kSide = 2 * kRadius + 1;
  color_for_each_vector<G>(in.pairs, [&](size_t x, CReg<G>) {
    const ColorSamples<G> v =
        color_samples<G, kLuma>(in, static_cast<ptrdiff_t>(y), static_cast<ptrdiff_t>(x));
    CReg<G> f[kColorFits];
    for (int q = 0; q < kColorFits; ++q) f[q] = color_window_sum<G, kSide>(s.col_fit[q] + x);
    G::store_channel(out_row + 2 * x,
                     color_output<G, kRadius>(f[kFitYU], f[kFitUU], f[kFitUV], f[kFitBU], v), 0);
    G::store_channel(out_row + 2 * x,
                     color_output<G, kRadius>(f[kFitYV], f[kFitUV], f[kFitVV], f[kFitBV], v), 1);
  });
}

using ColorFitRowFn = void (*)(const int32_t* const sums[kColorSums], size_t count,
                               const GuidedParams& params, int32_t* const fits[kColorFits]);

template <typename G, bool kLuma, int kRadius>
void guided_color_x86(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                      ptrdiff_t dst_stride, const ColorScratch& s, ColorFitRowFn fit_row_fn) {
  constexpr int kSide = 2 * kRadius + 1;
  constexpr ptrdiff_t kR = kRadius;
  const size_t w1 = in.pairs + 2 * kRadius, h1 = in.rows + 2 * kRadius;
  for (int32_t* c : s.col) std::fill(c, c + w1 + 2 * kRadius, 0);
  for (int32_t* c : s.col_fit) std::fill(c, c + w1, 0);
  for (ptrdiff_t y = -2 * kR; y < 0; ++y) {
    color_update_column_sums<G, kLuma, kRadius>(in, y, nullptr, s);
  }
  for (size_t i = 0; i < h1; ++i) {
    // Column sums over rows [i - 2r, i]: the windows of stage-one row i - r.
    const auto newest = static_cast<ptrdiff_t>(i), oldest = newest - 1 - 2 * kR;
    color_update_column_sums<G, kLuma, kRadius>(in, newest, i == 0 ? nullptr : &oldest, s);
    for (int m = 0; m < kColorSums; ++m) {
      color_for_each_vector<G>(w1, [&](size_t j, CReg<G>) {
        color_store<G>(s.row[m] + j, color_window_sum<G, kSide>(s.col[m] + j));
      });
    }
    int32_t* fit_row[kColorFits];
    for (int q = 0; q < kColorFits; ++q) fit_row[q] = s.ring_row(q, i, kRadius);
    fit_row_fn(s.row, w1, params, fit_row);
    color_update_fit_sums<G, true>(w1, fit_row, s);
    if (i < 2 * static_cast<size_t>(kRadius)) continue;
    // The fits of stage-one rows [i - 2r, i] are those around output row y.
    const size_t y = i - 2 * kRadius;
    color_output_row<G, kLuma, kRadius>(in, y, dst + static_cast<ptrdiff_t>(y) * dst_stride, s);
    const int32_t* oldest_fit[kColorFits];
    for (int q = 0; q < kColorFits; ++q) oldest_fit[q] = s.ring_row(q, y, kRadius);
    color_update_fit_sums<G, false>(w1, oldest_fit, s);
  }
}

template <typename G, int kRadius>
void guided_color_radius_x86(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                             ptrdiff_t dst_stride, const ColorScratch& s, ColorFitRowFn fit_row) {
  if (in.guide) {
    guided_color_x86<G, true, kRadius>(in, params, dst, dst_stride, s, fit_row);
  } else {
    guided_color_x86<G, false, kRadius>(in, params, dst, dst_stride, s, fit_row);
  }
}

// Strips narrower than one vector go to `narrower`, built for an
// instruction set that every CPU running G has.
template <typename G>
void guided_color_strip_x86(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                            ptrdiff_t dst_stride, uint8_t* scratch, GuidedStripFn narrower,
                            ColorFitRowFn fit_row) {
  if (in.pairs < static_cast<size_t>(G::kLanes32)) {
    narrower(in, params, dst, dst_stride, scratch);
    return;
  }
  const ColorScratch s = carve_color_scratch(scratch, in.pairs);
  switch (params.radius) {
    case 1:
      guided_color_radius_x86<G, 1>(in, params, dst, dst_stride, s, fit_row);
      break;
    case 2:
      guided_color_radius_x86<G, 2>(in, params, dst, dst_stride, s, fit_row);
      break;
    default:
      guided_color_radius_x86<G, 3>(in, params, dst, dst_stride, s, fit_row);
      break;
  }
}

}  // namespace
}  // namespace uvd

#endif  // UVDENOISE_SRC_GUIDED_GUIDED_COLOR_X86_H_
