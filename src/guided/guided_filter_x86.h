// SPDX-License-Identifier: BSD-3-Clause
// The x86 guided filter strip, written once for SSE4.1 and AVX2: the
// integers of guided_strip_C, vectorised across G::kLanes32 columns in
// 32-bit lanes. G is an instruction set's helpers (Sse41, Avx2), whose
// 32-bit lane operations it uses. Include only from a file built for G's
// instruction set; everything here has internal linkage.
//
// Unlike the reference, both channels go down the strip together (the
// guide's sums serve both) and in one pass: each stage-one row of fits goes
// into a ring of the last 2r + 1 rows and straight into the running sums of
// stage two, which then writes its output row, so every intermediate row is
// still in cache when it is read again.
//
// Each stage walks its row in whole vectors; a row that is not a multiple
// of them ends with a vector that overlaps the one before, so nothing is
// read or written past the row, in the strip or in the scratch. Where that
// vector adds to running sums, the columns already done are masked off.
#ifndef UVDENOISE_SRC_GUIDED_GUIDED_FILTER_X86_H_
#define UVDENOISE_SRC_GUIDED_GUIDED_FILTER_X86_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "cpu/unroll.h"
#include "guided/guided_filter.h"

namespace uvd {
namespace {

template <typename G>
using GReg = typename G::Reg;

template <int kRadius>
struct GuidedWindow {
  static constexpr int kSide = 2 * kRadius + 1;
  static constexpr int kSamples = kSide * kSide;
  static constexpr int kShift = guided_variance_shift(kSamples);
};

// Calls step(j, done) for vectors of columns j.. covering [0, width), width at
// least one vector; `done` masks the lanes of columns an earlier step had.
template <typename G, typename Step>
__attribute__((always_inline)) inline void for_each_vector(size_t width, Step step) {
  constexpr size_t kLanes = G::kLanes32;
  size_t j = 0;
  for (; j + kLanes <= width; j += kLanes) step(j, G::zero());
  if (j < width) step(width - kLanes, G::lanes_below(static_cast<int>(j - (width - kLanes))));
}

template <typename G>
__attribute__((always_inline)) inline GReg<G> load_i32(const int32_t* p) {
  return G::load(reinterpret_cast<const uint8_t*>(p));
}
template <typename G>
__attribute__((always_inline)) inline void store_i32(int32_t* p, GReg<G> v) {
  G::store(reinterpret_cast<uint8_t*>(p), v);
}

// Sum of in[j .. j + n - 1] for the lanes' columns j.
template <typename G, int kSide>
__attribute__((always_inline)) inline GReg<G> window_sum(const int32_t* in) {
  GReg<G> sum = load_i32<G>(in);
  UVD_UNROLL_SMALL
  for (int k = 1; k < kSide; ++k) sum = G::add32(sum, load_i32<G>(in + k));
  return sum;
}

// Column sums kept across both channels: the guide's I and I^2 once, then
// each channel's p, I p and p^2. Without a guide only p and p^2 are kept.
inline constexpr int kSumI = 0, kSumII = 1, kColumnSums = 8;
constexpr int sum_p(int channel) { return 2 + 3 * channel; }
constexpr int sum_ip(int channel) { return 3 + 3 * channel; }
constexpr int sum_pp(int channel) { return 4 + 3 * channel; }
template <bool kLuma>
constexpr bool sum_kept(int m) {
  return kLuma || m == sum_p(0) || m == sum_pp(0) || m == sum_p(1) || m == sum_pp(1);
}

// The fits a window gives, in the order of the reference: a_luma, a_self, B.
inline constexpr int kFitLuma = 0, kFitSelf = 1, kFitB = 2, kFits = 3;

// Scratch: the column sums (pairs + 4r wide), then for each channel the
// fits of the last 2r + 1 stage-one rows in a ring, and their column sums,
// all pairs + 2r wide. Stage two reads each fit row while it is still in
// the ring, so no strip-sized array of fits is kept. For strips of at least
// two rows this lies within guided_scratch_bytes: at most
// (8 + 6 (2r + 2)) (pairs + 12) 32-bit entries against its (52 + 3 rows) (pairs + 12).
struct GuidedScratchX86 {
  size_t w1, depth;
  int32_t* col[kColumnSums];
  int32_t* ring[2][kFits];
  int32_t* col_fit[2][kFits];
};
inline constexpr size_t kGuidedX86MinRows = 2;

inline GuidedScratchX86 carve_x86(uint8_t* scratch, size_t pairs, int radius) {
  GuidedScratchX86 s{};
  s.w1 = pairs + 2 * static_cast<size_t>(radius);
  s.depth = 2 * static_cast<size_t>(radius) + 1;
  const size_t in_w = s.w1 + 2 * static_cast<size_t>(radius);
  auto* p = reinterpret_cast<int32_t*>(scratch);
  for (auto& c : s.col) c = p, p += in_w;
  for (auto& channel : s.ring) {
    for (auto& f : channel) f = p, p += s.depth * s.w1;
  }
  for (auto& channel : s.col_fit) {
    for (auto& c : channel) c = p, p += s.w1;
  }
  return s;
}

// One row's quantities at kLanes32 columns from x, at the indices of the
// column sums. Lanes hold bytes, so each product is one 16-bit multiply-add.
template <typename G, bool kLuma>
__attribute__((always_inline)) inline void row_quantities(const GuidedStrip& in, ptrdiff_t y,
                                                          ptrdiff_t x, GReg<G> q[kColumnSums]) {
  const uint8_t* pairs = in.chroma + y * in.chroma_stride + 2 * x;
  GReg<G> i = G::zero();
  if (kLuma) {
    i = G::load_u8_to_u32(in.guide + y * in.guide_stride + x);
    q[kSumI] = i;
    q[kSumII] = G::mul_small32(i, i);
  }
  UVD_UNROLL_SMALL
  for (int c = 0; c < 2; ++c) {
    const GReg<G> p = G::channel_u32(pairs, c);
    q[sum_p(c)] = p;
    q[sum_pp(c)] = G::mul_small32(p, p);
    if (kLuma) q[sum_ip(c)] = G::mul_small32(i, p);
  }
}

// Adds row `add` and, unless null, takes away row `drop` from the column
// sums of kLanes32 columns from k (input column x = k - 2r); lanes set in
// `done` are left as they are.
template <typename G, bool kLuma, int kRadius>
__attribute__((always_inline)) inline void update_column_sums(const GuidedStrip& in, ptrdiff_t add,
                                                              const ptrdiff_t* drop, size_t k,
                                                              GReg<G> done,
                                                              const GuidedScratchX86& s) {
  const ptrdiff_t x = static_cast<ptrdiff_t>(k) - 2 * kRadius;
  GReg<G> added[kColumnSums], dropped[kColumnSums];
  row_quantities<G, kLuma>(in, add, x, added);
  if (drop) row_quantities<G, kLuma>(in, *drop, x, dropped);
  UVD_UNROLL_SMALL
  for (int m = 0; m < kColumnSums; ++m) {
    if (!sum_kept<kLuma>(m)) continue;
    GReg<G> delta = drop ? G::sub32(added[m], dropped[m]) : added[m];
    delta = G::andnot(done, delta);
    store_i32<G>(s.col[m] + k, G::add32(load_i32<G>(s.col[m] + k), delta));
  }
}

template <typename G, bool kLuma, int kRadius>
void update_column_sums_row(const GuidedStrip& in, ptrdiff_t add, const ptrdiff_t* drop,
                            const GuidedScratchX86& s) {
  for_each_vector<G>(
      in.pairs + 4 * kRadius, [&](size_t k, GReg<G> done) __attribute__((always_inline)) {
        update_column_sums<G, kLuma, kRadius>(in, add, drop, k, done, s);
      });
}

// Slope, in units of 2^-A and clamped to 2^(A+1), for a covariance magnitude
// cs and variance vs already shifted to below 2^14, and the unclamped
// quotient. Operands of the division stay below 2^24, so it is exact.
template <typename G>
__attribute__((always_inline)) inline GReg<G> slope_quotient(GReg<G> cs, GReg<G> vs, GReg<G> eps) {
  const GReg<G> den = G::add32(vs, eps);
  const GReg<G> num =
      G::add32(G::template shift_left32<kGuidedABits>(cs), G::template shift_right32<1>(den));
  return G::divide_u32(num, den);
}

// Puts a new fit row's entries at column j into its ring slot and adds
// their difference from the row they replace, 2r + 1 rows older (0 before
// the ring is full), to the column sums of the fits. Where the row's last
// vector overlaps the one before it, the slot already holds the same
// value, so the difference there is 0.
template <typename G>
__attribute__((always_inline)) inline void put_fit(int32_t* slot_row, int32_t* col_fit, size_t j,
                                                   GReg<G> fit) {
  const GReg<G> old = load_i32<G>(slot_row + j);
  store_i32<G>(slot_row + j, fit);
  store_i32<G>(col_fit + j, G::add32(load_i32<G>(col_fit + j), G::sub32(fit, old)));
}

// The fits of kLanes32 stage-one windows at columns j, both channels, into
// ring slot `slot`. The guide's window sums are shared by the channels.
template <typename G, bool kLuma, int kRadius>
__attribute__((always_inline)) inline void fit_windows(size_t slot, size_t j, GReg<G> eps,
                                                       GReg<G> eps_a, const GuidedScratchX86& s) {
  using W = GuidedWindow<kRadius>;
  const GReg<G> n = G::splat32(W::kSamples);
  const GReg<G> a_max = G::splat32(kGuidedAMax);
  GReg<G> s_i = G::zero(), vs_i = G::zero();
  if (kLuma) {
    s_i = window_sum<G, W::kSide>(s.col[kSumI] + j);
    const GReg<G> s_ii = window_sum<G, W::kSide>(s.col[kSumII] + j);
    // N S_x^2 and S_x^2 are below 2^28: the 32-bit differences are exact.
    const GReg<G> var_i = G::sub32(G::mullo32(n, s_ii), G::mul_small32(s_i, s_i));
    vs_i = G::template shift_right32<W::kShift>(var_i);
  }
  const size_t at = slot * s.w1;
  UVD_UNROLL_SMALL
  for (int c = 0; c < 2; ++c) {
    const GReg<G> s_p = window_sum<G, W::kSide>(s.col[sum_p(c)] + j);
    const GReg<G> s_pp = window_sum<G, W::kSide>(s.col[sum_pp(c)] + j);
    const GReg<G> var_p = G::sub32(G::mullo32(n, s_pp), G::mul_small32(s_p, s_p));
    const GReg<G> vs_p = G::template shift_right32<W::kShift>(var_p);
    const GReg<G> a_self = G::min32(a_max, slope_quotient<G>(vs_p, vs_p, eps));
    const GReg<G> p_a = G::template shift_left32<kGuidedABits>(s_p);
    const GReg<G> b_self = G::sub32(p_a, G::mul_small32(a_self, s_p));
    if (!kLuma) {
      put_fit<G>(s.ring[c][kFitSelf] + at, s.col_fit[c][kFitSelf], j, a_self);
      put_fit<G>(s.ring[c][kFitB] + at, s.col_fit[c][kFitB], j, b_self);
      continue;
    }
    const GReg<G> s_ip = window_sum<G, W::kSide>(s.col[sum_ip(c)] + j);
    const GReg<G> cov = G::sub32(G::mullo32(n, s_ip), G::mul_small32(s_i, s_p));
    const GReg<G> cs = G::template shift_right32<W::kShift>(G::abs32(cov));
    const GReg<G> quotient = slope_quotient<G>(cs, vs_i, eps);
    const GReg<G> magnitude = G::min32(a_max, quotient);
    // Where cov is 0 so is the quotient, so the sign operation's 0 there is right.
    const GReg<G> a_luma = G::sign32(magnitude, cov);
    const GReg<G> b_luma = G::sub32(p_a, G::sign32(G::mul_small32(magnitude, s_i), cov));
    // What the luma leaves unexplained, (Vs_p 2^A - |a| Cs), lies within
    // (-2^24, 2^23) and Es 2^A below 2^30: 32 bits hold the comparison.
    const GReg<G> unexplained =
        G::sub32(G::template shift_left32<kGuidedABits>(vs_p), G::mul_small32(magnitude, cs));
    const GReg<G> self = G::bit_or(G::cmpgt32(quotient, a_max),
                                   G::cmpgt32(G::add32(unexplained, unexplained), eps_a));
    put_fit<G>(s.ring[c][kFitLuma] + at, s.col_fit[c][kFitLuma], j, G::andnot(self, a_luma));
    put_fit<G>(s.ring[c][kFitSelf] + at, s.col_fit[c][kFitSelf], j, G::bit_and(self, a_self));
    put_fit<G>(s.ring[c][kFitB] + at, s.col_fit[c][kFitB], j, G::select(self, b_self, b_luma));
  }
}

// Output samples at pairs x.. of row y, both channels. T = N (sum a_luma
// luma + sum a_self p) + sum B is at most 5 N^2 2^A 255 in magnitude
// (slopes up to 2^(A+1) on bytes, |B| up to 3 2^A 255 N a window), 1.57e9
// for r = 3, so T + D / 2 is exact in 32 bits; shifted, it stays below 2^22
// and its division by N^2 is exact in float.
template <typename G, bool kLuma, int kRadius>
__attribute__((always_inline)) inline void output_samples(const GuidedStrip& in, size_t y, size_t x,
                                                          uint8_t* out_row,
                                                          const GuidedScratchX86& s) {
  using W = GuidedWindow<kRadius>;
  const auto yy = static_cast<ptrdiff_t>(y), xx = static_cast<ptrdiff_t>(x);
  const uint8_t* pairs = in.chroma + yy * in.chroma_stride + 2 * xx;
  const GReg<G> luma = kLuma ? G::load_u8_to_u32(in.guide + yy * in.guide_stride + xx) : G::zero();
  constexpr int32_t kD = W::kSamples * W::kSamples * kGuidedAOne;
  UVD_UNROLL_SMALL
  for (int c = 0; c < 2; ++c) {
    const GReg<G> p = G::channel_u32(pairs, c);
    GReg<G> weighted = G::mullo32(window_sum<G, W::kSide>(s.col_fit[c][kFitSelf] + x), p);
    if (kLuma) {
      weighted =
          G::add32(weighted, G::mullo32(window_sum<G, W::kSide>(s.col_fit[c][kFitLuma] + x), luma));
    }
    const GReg<G> t = G::add32(G::mullo32(G::splat32(W::kSamples), weighted),
                               window_sum<G, W::kSide>(s.col_fit[c][kFitB] + x));
    const GReg<G> rounded =
        G::template shift_right_signed32<kGuidedABits>(G::add32(t, G::splat32(kD / 2)));
    const GReg<G> q =
        G::divide_u32(G::max32(rounded, G::zero()), G::splat32(W::kSamples * W::kSamples));
    G::store_channel(out_row + 2 * x, G::min32(q, G::splat32(255)), c);
  }
}

// Stage-one row i (windows of output row i - r) is fitted as soon as its
// column sums are complete, and output row i - 2r as soon as the fits of
// rows i - 2r .. i are in the ring: one pass down the strip.
template <typename G, bool kLuma, int kRadius>
void guided_rows_x86(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                     ptrdiff_t dst_stride, const GuidedScratchX86& s) {
  constexpr ptrdiff_t kR = kRadius;
  const size_t h1 = in.rows + 2 * kRadius;
  for (int32_t* c : s.col) std::fill(c, c + s.w1 + 2 * kRadius, 0);
  UVD_UNROLL_SMALL
  for (int c = 0; c < 2; ++c) {
    for (int q = 0; q < kFits; ++q) {
      std::fill(s.ring[c][q], s.ring[c][q] + s.depth * s.w1, 0);
      std::fill(s.col_fit[c][q], s.col_fit[c][q] + s.w1, 0);
    }
  }
  for (ptrdiff_t y = -2 * kR; y < 0; ++y)
    update_column_sums_row<G, kLuma, kRadius>(in, y, nullptr, s);
  const auto eps_s = static_cast<int32_t>(params.eps_s);
  const GReg<G> eps = G::splat32(eps_s), eps_a = G::splat32(eps_s << kGuidedABits);
  for (size_t i = 0; i < h1; ++i) {
    // Column sums over rows [i - 2r, i]: the windows of stage-one row i - r.
    const auto newest = static_cast<ptrdiff_t>(i), oldest = newest - 1 - 2 * kR;
    update_column_sums_row<G, kLuma, kRadius>(in, newest, i == 0 ? nullptr : &oldest, s);
    const size_t slot = i % s.depth;
    for_each_vector<G>(
        s.w1, [&](size_t j, GReg<G>) __attribute__((always_inline)) {
          fit_windows<G, kLuma, kRadius>(slot, j, eps, eps_a, s);
        });
    if (i < 2 * kRadius) continue;
    const size_t y = i - 2 * kRadius;
    uint8_t* out_row = dst + static_cast<ptrdiff_t>(y) * dst_stride;
    // An output step depends on its inputs alone, so an overlapping last
    // vector rewrites the same bytes.
    for_each_vector<G>(
        in.pairs, [&](size_t x, GReg<G>) __attribute__((always_inline)) {
          output_samples<G, kLuma, kRadius>(in, y, x, out_row, s);
        });
  }
}

template <typename G, int kRadius>
void guided_strip_radius_x86(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                             ptrdiff_t dst_stride, const GuidedScratchX86& s) {
  if (in.guide) {
    guided_rows_x86<G, true, kRadius>(in, params, dst, dst_stride, s);
  } else {
    guided_rows_x86<G, false, kRadius>(in, params, dst, dst_stride, s);
  }
}

// Strips narrower than one vector or of fewer than kGuidedX86MinRows rows
// go to `narrower`, built for an instruction set that every CPU running G has.
template <typename G>
void guided_strip_x86(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                      ptrdiff_t dst_stride, uint8_t* scratch, GuidedStripFn narrower) {
  if (in.pairs < static_cast<size_t>(G::kLanes32) || in.rows < kGuidedX86MinRows) {
    narrower(in, params, dst, dst_stride, scratch);
    return;
  }
  const GuidedScratchX86 s = carve_x86(scratch, in.pairs, params.radius);
  switch (params.radius) {
    case 1:
      guided_strip_radius_x86<G, 1>(in, params, dst, dst_stride, s);
      break;
    case 2:
      guided_strip_radius_x86<G, 2>(in, params, dst, dst_stride, s);
      break;
    default:
      guided_strip_radius_x86<G, 3>(in, params, dst, dst_stride, s);
      break;
  }
}

}  // namespace
}  // namespace uvd

#endif  // UVDENOISE_SRC_GUIDED_GUIDED_FILTER_X86_H_
