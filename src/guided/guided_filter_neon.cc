// SPDX-License-Identifier: BSD-3-Clause
// NEON guided filter: the reference's running column sums and fits, both
// channels down the strip together (the guide's sums serve both) and in one
// pass: each stage-one row of fits goes into a ring of the last 2r + 1 rows
// and straight into stage two's running sums, which then writes its output
// row, so no strip-sized array of fits is kept. Window sums along the row
// are taken directly from the column sums, 2r + 1 loads a lane, so every
// window and output step is a pure function of its inputs and the last step
// of a row may overlap the one before it instead of a per-sample tail. The
// quotients take a reciprocal estimate and an integer correction, exact like
// the reference's integer division (see slope_quotient and output_quotient).
// Strips narrower than one output step of 8 pairs, or of one row, go to the
// reference.
#include <arm_neon.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "cpu/neon_helpers.h"
#include "cpu/unroll.h"
#include "guided/guided_filter.h"

namespace uvd {
namespace {

constexpr size_t kColumnStep = 8;  // columns a step of the column sums
constexpr size_t kWindowStep = 4;  // windows a step of the fits
constexpr size_t kOutputStep = 8;  // pairs a step of the output

// The start of the last step of `step` entries in a row of `len`: the
// steps before it start at multiples of `step`, it ends the row.
inline size_t last_step(size_t len, size_t step) { return len - step; }

// Column sums kept across both channels: the guide's I and I^2 once, then
// each channel's p, I p and p^2. Without a guide only p and p^2 are kept.
constexpr int kSumI = 0, kSumII = 1, kColumnSums = 8;
constexpr int sum_p(int channel) { return 2 + 3 * channel; }
constexpr int sum_ip(int channel) { return 3 + 3 * channel; }
constexpr int sum_pp(int channel) { return 4 + 3 * channel; }
template <bool kLuma>
constexpr bool sum_kept(int m) {
  return kLuma || m == sum_p(0) || m == sum_pp(0) || m == sum_p(1) || m == sum_pp(1);
}

// The fits a window gives, in the order of the reference: a_luma, a_self, B.
constexpr int kFitLuma = 0, kFitSelf = 1, kFitB = 2, kFits = 3;

// Scratch: the column sums (pairs + 4r wide), then for each channel the
// fits of the last 2r + 1 stage-one rows in a ring, and their column sums,
// all pairs + 2r wide. For strips of at least kMinRows rows this lies
// within guided_scratch_bytes: at most (8 + 6 (2r + 2)) (pairs + 12)
// 32-bit entries against its (52 + 3 rows) (pairs + 12).
struct Scratch {
  size_t w1, depth;
  uint32_t* col[kColumnSums];
  int32_t* ring[2][kFits];
  int32_t* col_fit[2][kFits];
};
constexpr size_t kMinRows = 2;

Scratch carve(uint8_t* scratch, size_t pairs, int radius) {
  Scratch s{};
  s.w1 = pairs + 2 * static_cast<size_t>(radius);
  s.depth = 2 * static_cast<size_t>(radius) + 1;
  const size_t in_w = s.w1 + 2 * static_cast<size_t>(radius);
  auto* p = reinterpret_cast<uint32_t*>(scratch);
  for (auto& c : s.col) c = p, p += in_w;
  auto* ip = reinterpret_cast<int32_t*>(p);
  for (auto& channel : s.ring) {
    for (auto& f : channel) f = ip, ip += s.depth * s.w1;
  }
  for (auto& channel : s.col_fit) {
    for (auto& c : channel) c = ip, ip += s.w1;
  }
  return s;
}

// One row's quantities at kColumnStep columns from k, at the indices of the
// column sums.
template <bool kLuma>
inline void row_quantities(const uint8_t* p_row, const uint8_t* i_row, size_t k,
                           uint16x8_t q[kColumnSums]) {
  const uint8x8x2_t pp = vld2_u8(p_row + 2 * k);
  uint8x8_t ii = vdup_n_u8(0);
  if (kLuma) {
    ii = vld1_u8(i_row + k);
    q[kSumI] = vmovl_u8(ii);
    q[kSumII] = vmull_u8(ii, ii);
  }
  UVD_UNROLL_SMALL
  for (int c = 0; c < 2; ++c) {
    q[sum_p(c)] = vmovl_u8(pp.val[c]);
    q[sum_pp(c)] = vmull_u8(pp.val[c], pp.val[c]);
    if (kLuma) q[sum_ip(c)] = vmull_u8(ii, pp.val[c]);
  }
}

// The same at the single column k.
template <bool kLuma>
inline void column_quantities(const uint8_t* p_row, const uint8_t* i_row, size_t k,
                              uint32_t q[kColumnSums]) {
  const uint32_t ii = kLuma ? i_row[k] : 0;
  q[kSumI] = ii;
  q[kSumII] = ii * ii;
  for (int c = 0; c < 2; ++c) {
    const uint32_t pp = p_row[2 * k + c];
    q[sum_p(c)] = pp;
    q[sum_ip(c)] = ii * pp;
    q[sum_pp(c)] = pp * pp;
  }
}

// Adds row `add` and, unless null, takes away row `drop` from the column
// sums; columns k hold x = k - 2r.
template <int kRadius, bool kLuma>
void update_column_sums(const GuidedStrip& in, ptrdiff_t add, const ptrdiff_t* drop,
                        const Scratch& s) {
  const size_t in_w = s.w1 + 2 * kRadius;
  auto p_row = [&](ptrdiff_t y) { return in.chroma + y * in.chroma_stride - 2 * 2 * kRadius; };
  auto i_row = [&](ptrdiff_t y) {
    return kLuma ? in.guide + y * in.guide_stride - 2 * kRadius : nullptr;
  };
  const uint8_t *p_add = p_row(add), *i_add = i_row(add);
  const uint8_t *p_drop = drop ? p_row(*drop) : nullptr, *i_drop = drop ? i_row(*drop) : nullptr;
  size_t k = 0;
  for (; k + kColumnStep <= in_w; k += kColumnStep) {
    uint16x8_t added[kColumnSums] = {}, dropped[kColumnSums] = {};
    row_quantities<kLuma>(p_add, i_add, k, added);
    if (drop) row_quantities<kLuma>(p_drop, i_drop, k, dropped);
    UVD_UNROLL_SMALL
    for (int m = 0; m < kColumnSums; ++m) {
      if (!sum_kept<kLuma>(m)) continue;
      uint32x4_t lo = vaddw_u16(vld1q_u32(s.col[m] + k), vget_low_u16(added[m]));
      uint32x4_t hi = vaddw_u16(vld1q_u32(s.col[m] + k + 4), vget_high_u16(added[m]));
      if (drop) {
        lo = vsubw_u16(lo, vget_low_u16(dropped[m]));
        hi = vsubw_u16(hi, vget_high_u16(dropped[m]));
      }
      vst1q_u32(s.col[m] + k, lo);
      vst1q_u32(s.col[m] + k + 4, hi);
    }
  }
  for (; k < in_w; ++k) {
    uint32_t added[kColumnSums] = {}, dropped[kColumnSums] = {};
    column_quantities<kLuma>(p_add, i_add, k, added);
    if (drop) column_quantities<kLuma>(p_drop, i_drop, k, dropped);
    for (int m = 0; m < kColumnSums; ++m) s.col[m][k] += added[m] - dropped[m];
  }
}

// The sum of n consecutive entries from each of four lanes.
template <int kN>
inline uint32x4_t window_sum_u32(const uint32_t* col) {
  uint32x4_t sum = vld1q_u32(col);
  UVD_UNROLL_SMALL
  for (int k = 1; k < kN; ++k) sum = vaddq_u32(sum, vld1q_u32(col + k));
  return sum;
}
template <int kN>
inline int32x4_t window_sum_s32(const int32_t* col) {
  int32x4_t sum = vld1q_s32(col);
  UVD_UNROLL_SMALL
  for (int k = 1; k < kN; ++k) sum = vaddq_s32(sum, vld1q_s32(col + k));
  return sum;
}

// The slope's quotient (cs 2^A + den / 2) / den, den = vs + eps, clamped
// to kGuidedAMax + 1. The fit reads no more of it: whether it exceeds
// kGuidedAMax, and the slope clamped to that. Vs and Cs are at most 127.5^2
// (the variance of bytes, times N^2 >> s, and the covariance by
// Cauchy-Schwarz) and Es at most 2^20, so the numerator stays below
// 2^14 2^A + 2^20 < 2^24 and den lies in [1, 2^20 + 2^14]. The numerator is
// clamped to (kGuidedAMax + 1) den (below 2^31), which leaves the quotients
// up to kGuidedAMax as they are and makes the larger ones kGuidedAMax + 1,
// within divide_u32_below_2048's reach.
template <bool kFusedScale>
inline uint32x4_t slope_quotient(uint32x4_t vs, uint32x4_t cs, uint32x4_t eps) {
  const uint32x4_t den = vaddq_u32(vs, eps);
  const uint32x4_t num = vsraq_n_u32(vshlq_n_u32(cs, kGuidedABits), den, 1);
  return divide_u32_below_2048<kFusedScale>(vminq_u32(num, vmulq_n_u32(den, kGuidedAMax + 1)), den);
}

// The same for the fit of p on itself, (vp 2^A + den / 2) / den with
// den = vp + eps > vp: at most 2^A, below 2^11 without a clamp.
template <bool kFusedScale>
inline uint32x4_t self_slope_quotient(uint32x4_t vp, uint32x4_t eps) {
  const uint32x4_t den = vaddq_u32(vp, eps);
  return divide_u32_below_2048<kFusedScale>(vsraq_n_u32(vshlq_n_u32(vp, kGuidedABits), den, 1),
                                            den);
}

// Puts a new fit row's four entries at column j into its ring slot and adds
// their difference from the row they replace, 2r + 1 rows older (0 before
// the ring is full), to the column sums of the fits. Where the row's last
// step overlaps the one before it, the slot already holds the same value,
// so the difference there is 0.
inline void put_fit(int32_t* slot_row, int32_t* col_fit, size_t j, int32x4_t fit) {
  const int32x4_t old = vld1q_s32(slot_row + j);
  vst1q_s32(slot_row + j, fit);
  vst1q_s32(col_fit + j, vaddq_s32(vld1q_s32(col_fit + j), vsubq_s32(fit, old)));
}

// Four windows' fits (fit_window of the reference) from their sums, both
// channels, into ring slot `slot`. Inlined into the row's loop, which keeps
// the constants and the scratch's pointers in registers across steps. The
// quotients take divide_u32_below_2048's fused scale without the luma, the
// form that loop schedules better (bench/cycle_model.sh compares them).
template <int kRadius, bool kLuma>
__attribute__((always_inline)) inline void fit_windows(const Scratch& s, size_t slot, size_t j,
                                                       uint32x4_t eps) {
  constexpr int kN = 2 * kRadius + 1, kSamples = kN * kN, kShift = guided_variance_shift(kSamples);
  constexpr bool kFusedScale = !kLuma;
  const uint32x4_t a_max = vdupq_n_u32(kGuidedAMax);
  uint32x4_t s_i = vdupq_n_u32(0), vi = vdupq_n_u32(0);
  if (kLuma) {
    s_i = window_sum_u32<kN>(s.col[kSumI] + j);
    const uint32x4_t s_ii = window_sum_u32<kN>(s.col[kSumII] + j);
    // N S_ii - S_i^2 lies in [0, 2^28): exact in 32 bits.
    vi = vshrq_n_u32(vmlsq_u32(vmulq_n_u32(s_ii, kSamples), s_i, s_i), kShift);
  }
  const size_t at = slot * s.w1;
  UVD_UNROLL_SMALL
  for (int c = 0; c < 2; ++c) {
    const uint32x4_t s_p = window_sum_u32<kN>(s.col[sum_p(c)] + j);
    const uint32x4_t s_pp = window_sum_u32<kN>(s.col[sum_pp(c)] + j);
    const uint32x4_t var_p = vmlsq_u32(vmulq_n_u32(s_pp, kSamples), s_p, s_p);
    const uint32x4_t vp = vshrq_n_u32(var_p, kShift);
    const int32x4_t s_p_s = vreinterpretq_s32_u32(s_p);
    const int32x4_t a_self =
        vreinterpretq_s32_u32(vminq_u32(self_slope_quotient<kFusedScale>(vp, eps), a_max));
    const int32x4_t b_self = vmlsq_s32(vshlq_n_s32(s_p_s, kGuidedABits), a_self, s_p_s);
    if (!kLuma) {
      put_fit(s.ring[c][kFitSelf] + at, s.col_fit[c][kFitSelf], j, a_self);
      put_fit(s.ring[c][kFitB] + at, s.col_fit[c][kFitB], j, b_self);
      continue;
    }
    const uint32x4_t s_ip = window_sum_u32<kN>(s.col[sum_ip(c)] + j);
    // The covariance lies within +-2^28: its 32-bit wrap read as signed.
    const int32x4_t cov = vreinterpretq_s32_u32(vmlsq_u32(vmulq_n_u32(s_ip, kSamples), s_i, s_p));
    const uint32x4_t negative = vcltq_s32(cov, vdupq_n_s32(0));
    const uint32x4_t cs = vshrq_n_u32(vreinterpretq_u32_s32(vabsq_s32(cov)), kShift);
    const uint32x4_t quotient = slope_quotient<kFusedScale>(vi, cs, eps);
    const uint32x4_t fits = vcleq_u32(quotient, a_max);
    const uint32x4_t magnitude = vminq_u32(quotient, a_max);
    const int32x4_t mag_s = vreinterpretq_s32_u32(magnitude);
    const int32x4_t a_luma = vbslq_s32(negative, vnegq_s32(mag_s), mag_s);
    const int32x4_t b_luma =
        vmlsq_s32(vshlq_n_s32(s_p_s, kGuidedABits), a_luma, vreinterpretq_s32_u32(s_i));
    // What the luma leaves unexplained, vp 2^A - |a| cs, within +-2^25 when
    // doubled, against eps 2^A below 2^30: 32 bits suffice.
    const int32x4_t unexplained = vmlsq_s32(vshlq_n_s32(vreinterpretq_s32_u32(vp), kGuidedABits),
                                            mag_s, vreinterpretq_s32_u32(cs));
    const uint32x4_t take_luma =
        vandq_u32(fits, vcleq_s32(vshlq_n_s32(unexplained, 1),
                                  vshlq_n_s32(vreinterpretq_s32_u32(eps), kGuidedABits)));
    const int32x4_t zero = vdupq_n_s32(0);
    put_fit(s.ring[c][kFitLuma] + at, s.col_fit[c][kFitLuma], j,
            vbslq_s32(take_luma, a_luma, zero));
    put_fit(s.ring[c][kFitSelf] + at, s.col_fit[c][kFitSelf], j,
            vbslq_s32(take_luma, zero, a_self));
    put_fit(s.ring[c][kFitB] + at, s.col_fit[c][kFitB], j, vbslq_s32(take_luma, b_luma, b_self));
  }
}

// T of four samples from the fit sums of their windows, with luma and p.
template <int kN, bool kLuma>
inline int32x4_t weighted_total(int32_t* const col_fit[kFits], size_t x, uint16x4_t luma,
                                uint16x4_t p) {
  constexpr int kSamples = kN * kN;
  const int32x4_t sum_self = window_sum_s32<kN>(col_fit[kFitSelf] + x);
  const int32x4_t sum_b = window_sum_s32<kN>(col_fit[kFitB] + x);
  int32x4_t t = vmulq_s32(sum_self, vreinterpretq_s32_u32(vmovl_u16(p)));
  if (kLuma) {
    const int32x4_t sum_luma = window_sum_s32<kN>(col_fit[kFitLuma] + x);
    t = vmlaq_s32(t, sum_luma, vreinterpretq_s32_u32(vmovl_u16(luma)));
  }
  return vmlaq_n_s32(sum_b, t, kSamples);
}

// min(255, floor((T + D / 2) / D)), 0 below 0, D = N^2 2^A. The shifted
// sum is clamped where the quotient reaches 256, which leaves
// min(255, quotient) as it is and keeps the dividend below 256 N^4 <= 2^20
// and the quotient below 256 for divide_u32_below_256, by N^4 <= 2401.
template <int kN>
inline uint16x4_t output_quotient(int32x4_t t) {
  constexpr int32_t kSquare = kN * kN * kN * kN;
  constexpr int32_t kHalf = kSquare * kGuidedAOne / 2;
  const int32x4_t rounded = vmaxq_s32(vqaddq_s32(t, vdupq_n_s32(kHalf)), vdupq_n_s32(0));
  const uint32x4_t shifted = vminq_u32(vreinterpretq_u32_s32(vshrq_n_s32(rounded, kGuidedABits)),
                                       vdupq_n_u32(256 * kSquare - 1));
  return vmovn_u32(divide_u32_below_256(shifted, vdupq_n_u32(kSquare)));
}

// Eight output pairs of row y from x, both channels.
template <int kN, bool kLuma>
inline void output_step(const GuidedStrip& in, const Scratch& s, size_t y, size_t x, uint8_t* out) {
  const auto yy = static_cast<ptrdiff_t>(y);
  const uint8x8x2_t pp = vld2_u8(in.chroma + yy * in.chroma_stride + 2 * x);
  const uint16x8_t luma =
      kLuma ? vmovl_u8(vld1_u8(in.guide + yy * in.guide_stride + x)) : vdupq_n_u16(0);
  uint8x8x2_t q;
  UVD_UNROLL_SMALL
  for (int c = 0; c < 2; ++c) {
    const uint16x8_t p = vmovl_u8(pp.val[c]);
    const int32x4_t t_lo =
        weighted_total<kN, kLuma>(s.col_fit[c], x, vget_low_u16(luma), vget_low_u16(p));
    const int32x4_t t_hi =
        weighted_total<kN, kLuma>(s.col_fit[c], x + 4, vget_high_u16(luma), vget_high_u16(p));
    q.val[c] = vmovn_u16(vcombine_u16(output_quotient<kN>(t_lo), output_quotient<kN>(t_hi)));
  }
  vst2_u8(out + 2 * x, q);
}

// Stage-one row i (the windows of output row i - r) is fitted as soon as
// its column sums are complete, and output row i - 2r as soon as the fits
// of rows i - 2r .. i are in the ring.
template <int kRadius, bool kLuma>
void filter_strip(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                  ptrdiff_t dst_stride, const Scratch& s) {
  constexpr int kN = 2 * kRadius + 1;
  constexpr ptrdiff_t kR = kRadius;
  const size_t h1 = in.rows + 2 * kRadius, in_w = s.w1 + 2 * kRadius;
  const uint32x4_t eps = vdupq_n_u32(params.eps_s);
  for (uint32_t* c : s.col) std::fill(c, c + in_w, 0u);
  for (int c = 0; c < 2; ++c) {
    for (int q = 0; q < kFits; ++q) {
      std::fill(s.ring[c][q], s.ring[c][q] + s.depth * s.w1, 0);
      std::fill(s.col_fit[c][q], s.col_fit[c][q] + s.w1, 0);
    }
  }
  for (ptrdiff_t y = -2 * kR; y < 0; ++y) update_column_sums<kRadius, kLuma>(in, y, nullptr, s);
  for (size_t i = 0; i < h1; ++i) {
    // Column sums over rows [i - 2r, i]: the windows of stage-one row i - r.
    const auto newest = static_cast<ptrdiff_t>(i), oldest = newest - 1 - 2 * kR;
    update_column_sums<kRadius, kLuma>(in, newest, i == 0 ? nullptr : &oldest, s);
    const size_t slot = i % s.depth;
    size_t j = 0;
    for (; j + kWindowStep <= s.w1; j += kWindowStep) fit_windows<kRadius, kLuma>(s, slot, j, eps);
    if (j < s.w1) fit_windows<kRadius, kLuma>(s, slot, last_step(s.w1, kWindowStep), eps);
    if (i < 2 * kRadius) continue;
    const size_t y = i - 2 * kRadius;
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dst_stride;
    size_t x = 0;
    for (; x + kOutputStep <= in.pairs; x += kOutputStep) output_step<kN, kLuma>(in, s, y, x, out);
    if (x < in.pairs) output_step<kN, kLuma>(in, s, y, last_step(in.pairs, kOutputStep), out);
  }
}

template <int kRadius>
void filter_strip(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                  ptrdiff_t dst_stride, const Scratch& s) {
  if (in.guide) {
    filter_strip<kRadius, true>(in, params, dst, dst_stride, s);
  } else {
    filter_strip<kRadius, false>(in, params, dst, dst_stride, s);
  }
}

}  // namespace

void guided_strip_NEON(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                       ptrdiff_t dst_stride, uint8_t* scratch) {
  if (in.pairs < kOutputStep || in.rows < kMinRows) {
    guided_strip_C(in, params, dst, dst_stride, scratch);
    return;
  }
  const Scratch s = carve(scratch, in.pairs, params.radius);
  switch (params.radius) {
    case 1:
      filter_strip<1>(in, params, dst, dst_stride, s);
      break;
    case 2:
      filter_strip<2>(in, params, dst, dst_stride, s);
      break;
    default:
      filter_strip<3>(in, params, dst, dst_stride, s);
      break;
  }
}

}  // namespace uvd
