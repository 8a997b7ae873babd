// SPDX-License-Identifier: BSD-3-Clause
// NEON 16-bit multi-resolution guided filter strip: the windows' fits (the
// divisions and selects of multires_fits_C), the coefficients and the
// output up to 12 bits four columns or pairs at a time; the column sums and
// the other stages as plain loops the compiler vectorises for NEON. The same integers as the
// reference: every quotient is made exact by an integer correction of the float estimate.
#include <arm_neon.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "guided/guided_multires16.h"
#include "guided/guided_multires16_stages.h"

namespace uvd {
namespace {

constexpr size_t kLanes = 4;
// Window sums a fit takes: I, p, I^2, I p, p^2.
constexpr int kSumsOfFit = 5;
// Every quotient at or above this gives the same slope (the largest) and
// fails the luma fit; below it the float estimate is off by at most one.
constexpr uint32_t kQuotientCeiling = 4 * kMultiresAMax;

// floor(num / den) for num, den below 2^24 and den > 0, or any value of at
// least kQuotientCeiling where that is at least kQuotientCeiling: the
// reciprocal estimate refined twice is within a few parts in 2^23, so
// below the ceiling the quotient is off by at most one, which the
// remainder then corrects.
uint32x4_t divide_exact(uint32x4_t num, uint32x4_t den) {
  const float32x4_t d = vcvtq_f32_u32(den);
  float32x4_t r = vrecpeq_f32(d);
  r = vmulq_f32(r, vrecpsq_f32(d, r));
  r = vmulq_f32(r, vrecpsq_f32(d, r));
  uint32x4_t q = vcvtq_u32_f32(vmulq_f32(vcvtq_f32_u32(num), r));
  q = vminq_u32(q, vdupq_n_u32(kQuotientCeiling));
  // One too many: q den > num; one too few: num - q den >= den.
  q = vsubq_u32(q, vandq_u32(vcgtq_u32(vmulq_u32(q, den), num), vdupq_n_u32(1)));
  q = vaddq_u32(q, vandq_u32(vcgeq_u32(vsubq_u32(num, vmulq_u32(q, den)), den), vdupq_n_u32(1)));
  return q;
}

// (c 2^A + den / 2) / den, den = v + eps.
uint32x4_t slope_quotient(uint32x4_t c, uint32x4_t den) {
  return divide_exact(vaddq_u32(vshlq_n_u32(c, kMultiresABits), vshrq_n_u32(den, 1)), den);
}

// The regulariser of each lane's mean luma.
uint32x4_t lookup_eps(const uint32_t* table, int32x4_t index) {
  const int32x4_t held =
      vminq_s32(vmaxq_s32(index, vdupq_n_s32(0)), vdupq_n_s32(kMultiresLumaLevels - 1));
  alignas(16) int32_t at[kLanes];
  vst1q_s32(at, held);
  const uint32_t eps[kLanes] = {table[at[0]], table[at[1]], table[at[2]], table[at[3]]};
  return vld1q_u32(eps);
}

// The sum of row[j + k] over k < side, four columns from j.
int32x4_t window_sum(const int32_t* row, size_t j, int side) {
  int32x4_t sum = vld1q_s32(row + j);
  for (int k = 1; k < side; ++k) sum = vaddq_s32(sum, vld1q_s32(row + j + static_cast<size_t>(k)));
  return sum;
}

// The column sums over the window's rows of I, p, I^2, I p, p^2 for fit
// row kf into t[0..4], zero past the row (where the last vectors of
// window sums read).
void column_sums(const MultiresGeometry& g, const MultiresPlanes& planes, bool has_luma,
                 size_t kf) {
  int32_t* const* t = planes.rows;
  const size_t len = g.coarse_cols;
  for (int m = 0; m < kSumsOfFit; ++m) std::fill(t[m], t[m] + len + kLanes, 0);
  for (int k = 0; k < g.side; ++k) {
    const size_t row = (kf + static_cast<size_t>(k)) * g.coarse_stride;
    const int32_t* i = planes.coarse_guide + row;
    const int32_t* p = planes.coarse_p + row;
    for (size_t j = 0; j < len; ++j) {
      t[1][j] += p[j];
      t[4][j] += p[j] * p[j];
    }
    if (!has_luma) continue;
    for (size_t j = 0; j < len; ++j) {
      t[0][j] += i[j];
      t[2][j] += i[j] * i[j];
      t[3][j] += i[j] * p[j];
    }
  }
}

// The fits of four windows, as fit_window gives them.
template <bool kLuma>
void fits_of_lanes(const MultiresGeometry& g, const MultiresParams& params, int32_t* const* t,
                   size_t j, int32_t* a_luma, int32_t* a_self, int32_t* b) {
  const int32x4_t n = vdupq_n_s32(g.samples);
  const int32x4_t shift = vdupq_n_s32(-g.shift);
  const uint32x4_t a_max = vdupq_n_u32(kMultiresAMax);
  const int32x4_t sp = window_sum(t[1], j, g.side), spp = window_sum(t[4], j, g.side);
  const int32x4_t var_p = vsubq_s32(vmulq_s32(n, spp), vmulq_s32(sp, sp));
  const uint32x4_t vp = vshlq_u32(vreinterpretq_u32_s32(var_p), shift);
  const int32x4_t one = vdupq_n_s32(kMultiresAOne);
  uint32x4_t self_eps = vdupq_n_u32(params.eps_without_luma);
  uint32x4_t luma_fit = vdupq_n_u32(0);
  int32x4_t a_l = vdupq_n_s32(0), b_l = vdupq_n_s32(0);
  if (kLuma) {
    const int32x4_t si = window_sum(t[0], j, g.side), sii = window_sum(t[2], j, g.side),
                    sip = window_sum(t[3], j, g.side);
    const int32x4_t index =
        vshrq_n_s32(vmulq_s32(si, vdupq_n_s32(multires_luma_index_multiplier(g.samples))), 16);
    const uint32x4_t eps = lookup_eps(params.eps_by_luma, index);
    const int32x4_t var_i = vsubq_s32(vmulq_s32(n, sii), vmulq_s32(si, si));
    const int32x4_t cov = vsubq_s32(vmulq_s32(n, sip), vmulq_s32(si, sp));
    const uint32x4_t vs = vshlq_u32(vreinterpretq_u32_s32(var_i), shift);
    const uint32x4_t cs = vshlq_u32(vreinterpretq_u32_s32(vabsq_s32(cov)), shift);
    const uint32x4_t q = slope_quotient(cs, vaddq_u32(vs, eps));
    const uint32x4_t fits = vcleq_u32(q, a_max);
    const int32x4_t a_abs = vreinterpretq_s32_u32(vminq_u32(q, a_max));
    const uint32x4_t negative = vcltq_s32(cov, vdupq_n_s32(0));
    a_l = vbslq_s32(negative, vnegq_s32(a_abs), a_abs);
    b_l = vsubq_s32(vmulq_s32(one, sp), vmulq_s32(a_l, si));
    const int32x4_t unexplained = vsubq_s32(vshlq_n_s32(vreinterpretq_s32_u32(vp), kMultiresABits),
                                            vmulq_s32(a_abs, vreinterpretq_s32_u32(cs)));
    const int32x4_t allowed = vreinterpretq_s32_u32(vshlq_n_u32(eps, kMultiresABits));
    luma_fit =
        vandq_u32(fits, vcleq_s32(vmulq_n_s32(unexplained, kMultiresUnexplainedPerEps), allowed));
    const uint32x4_t rounding = vdupq_n_u32(1u << (kMultiresSelfEpsShift - 1));
    self_eps =
        vmaxq_u32(vshrq_n_u32(vaddq_u32(eps, rounding), kMultiresSelfEpsShift), vdupq_n_u32(1));
  }
  const int32x4_t a_s =
      vreinterpretq_s32_u32(vminq_u32(slope_quotient(vp, vaddq_u32(vp, self_eps)), a_max));
  const int32x4_t b_s = vsubq_s32(vmulq_s32(one, sp), vmulq_s32(a_s, sp));
  vst1q_s32(a_luma + j, vbslq_s32(luma_fit, a_l, vdupq_n_s32(0)));
  vst1q_s32(a_self + j, vbslq_s32(luma_fit, vdupq_n_s32(0), a_s));
  vst1q_s32(b + j, vbslq_s32(luma_fit, b_l, b_s));
}

void fits_neon(const MultiresGeometry& g, const MultiresParams& params, bool has_luma,
               const MultiresPlanes& planes) {
  for (size_t kf = 0; kf < g.fit_rows; ++kf) {
    column_sums(g, planes, has_luma, kf);
    int32_t* a_luma = planes.fit[0] + kf * g.fit_stride;
    int32_t* a_self = planes.fit[1] + kf * g.fit_stride;
    int32_t* b = planes.fit[2] + kf * g.fit_stride;
    for (size_t j = 0; j < g.fit_cols; j += kLanes) {
      if (has_luma) {
        fits_of_lanes<true>(g, params, planes.rows, j, a_luma, a_self, b);
      } else {
        fits_of_lanes<false>(g, params, planes.rows, j, a_luma, a_self, b);
      }
    }
  }
}

// multires_normalise_b per lane: 64-bit products, rounded, high halves.
int32x4_t normalise_b(int32x4_t sum, int32_t multiplier) {
  const int32x2_t m = vdup_n_s32(multiplier);  // below 2^28
  const int64x2_t half = vdupq_n_s64(int64_t{1} << 31);
  const int64x2_t low = vaddq_s64(vmull_s32(vget_low_s32(sum), m), half);
  const int64x2_t high = vaddq_s64(vmull_s32(vget_high_s32(sum), m), half);
  return vcombine_s32(vshrn_n_s64(low, 32), vshrn_n_s64(high, 32));
}

// Stage 3 as multires_coefficients_C: per coefficient row, the column sums
// of each fit plane over the window's rows, then the window sums,
// normalised, four columns at a time.
void coefficients_neon(const MultiresGeometry& g, const MultiresPlanes& planes) {
  int32_t* const* t = planes.rows;
  const int32x4_t a_mul = vdupq_n_s32(multires_a_multiplier(g.samples));
  const int32x4_t half = vdupq_n_s32(1 << 15);
  const auto b_mul = static_cast<int32_t>(multires_b_multiplier(g.samples));
  for (size_t k = 0; k < g.coef_rows; ++k) {
    for (int q = 0; q < 3; ++q) {
      std::fill(t[q], t[q] + g.fit_cols + kLanes, 0);
      for (int r = 0; r < g.side; ++r) {
        const int32_t* fit = planes.fit[q] + (k + static_cast<size_t>(r)) * g.fit_stride;
        for (size_t j = 0; j < g.fit_cols; ++j) t[q][j] += fit[j];
      }
    }
    int32_t* ca_luma = planes.coef[0] + k * g.coef_stride;
    int32_t* ca_self = planes.coef[1] + k * g.coef_stride;
    int32_t* cb = planes.coef[2] + k * g.coef_stride;
    for (size_t j = 0; j < g.coef_cols; j += kLanes) {
      const int32x4_t sl = window_sum(t[0], j, g.side), ss = window_sum(t[1], j, g.side);
      vst1q_s32(ca_luma + j, vshrq_n_s32(vaddq_s32(vmulq_s32(sl, a_mul), half), 16));
      vst1q_s32(ca_self + j, vshrq_n_s32(vaddq_s32(vmulq_s32(ss, a_mul), half), 16));
      vst1q_s32(cb + j, normalise_b(window_sum(t[2], j, g.side), b_mul));
    }
  }
}

// Stage 4 on one row for samples of up to 12 bits (sums in 32 bits), four
// pairs at a time: the coefficient rows mixed down, then across into the
// value rows in whole vectors (two pairs a block), then a_luma I +
// a_self p + 2^d b rounded and clamped into this channel's lanes of dst.
void output_row_neon(const Multires16Channel& v, const MultiresGeometry& g,
                     const MultiresPlanes& planes, int32_t max_value, size_t y, size_t pairs,
                     const Multires16Values& values, uint16_t* dst) {
  const int32x4_t near_weight = vdupq_n_s32(3);
  const size_t in_block = y + static_cast<size_t>(g.row_phase);
  const size_t near_row = in_block / 2 + 1;
  const size_t far_row = in_block % 2 ? near_row + 1 : near_row - 1;
  const size_t blocks = (pairs + 1) / 2;
  for (int q = 0; q < 3; ++q) {
    const int32_t* near = planes.coef[q] + near_row * g.coef_stride;
    const int32_t* far = planes.coef[q] + far_row * g.coef_stride;
    int32_t* mixed = planes.rows[q];
    for (size_t c = 0; c < g.coef_cols; ++c) mixed[c] = 3 * near[c] + far[c];
    // The last vectors across read up to 2 columns past the row.
    std::fill(mixed + g.coef_cols, mixed + g.coef_cols + kLanes, 0);
    int32_t* value = values.rows[q];
    for (size_t j = 0; j < blocks; j += kLanes) {
      const int32x4_t mid = vmulq_s32(vld1q_s32(mixed + j + 1), near_weight);
      int32x4x2_t pair;
      pair.val[0] = vaddq_s32(mid, vld1q_s32(mixed + j));
      pair.val[1] = vaddq_s32(mid, vld1q_s32(mixed + j + 2));
      vst2q_s32(value + 2 * j, pair);
    }
  }
  const int32_t* a_luma = values.rows[0];
  const int32_t* a_self = values.rows[1];
  const int32_t* b = values.rows[2];
  const auto yy = static_cast<ptrdiff_t>(y);
  const uint16_t* chroma = v.chroma + yy * v.chroma_stride;  // pairs, both channels
  const uint16_t* guide = v.guide ? v.guide + yy * v.guide_stride : nullptr;
  const int c = v.channel, d = v.depth_shift;
  const int32x4_t offset_shift = vdupq_n_s32(d), rounding = vdupq_n_s32(1 << 15);
  const int32x4_t top = vdupq_n_s32(max_value), zero = vdupq_n_s32(0);
  size_t x = 0;
  for (; x + kLanes <= pairs; x += kLanes) {
    const uint16x4x2_t p = vld2_u16(chroma + 2 * x);
    int32x4_t t = vshlq_s32(vld1q_s32(b + x), offset_shift);
    t = vmlaq_s32(t, vld1q_s32(a_self + x), vreinterpretq_s32_u32(vmovl_u16(p.val[c])));
    if (guide != nullptr) {
      t = vmlaq_s32(t, vld1q_s32(a_luma + x),
                    vreinterpretq_s32_u32(vmovl_u16(vld1_u16(guide + x))));
    }
    const int32x4_t q = vminq_s32(vmaxq_s32(vshrq_n_s32(vaddq_s32(t, rounding), 16), zero), top);
    uint16x4x2_t out = vld2_u16(dst + 2 * x);
    out.val[c] = vmovn_u32(vreinterpretq_u32_s32(q));
    vst2_u16(dst + 2 * x, out);
  }
  for (; x < pairs; ++x) {
    const int32_t luma = guide ? guide[x] : 0;
    const int32_t t = a_luma[x] * luma + a_self[x] * chroma[2 * x + c] + b[x] * (1 << d);
    dst[2 * x + static_cast<size_t>(c)] =
        static_cast<uint16_t>(std::clamp((t + (1 << 15)) >> kMultiresOutBits, 0, max_value));
  }
}

// Stage 4: the vector rows up to 12 bits, the portable 64-bit ones above.
void output_neon(const Multires16Channel& v, const MultiresGeometry& g, size_t rows, size_t pairs,
                 const Multires16Planes& planes, int32_t max_value, uint16_t* dst,
                 ptrdiff_t dst_stride) {
  if (v.depth_shift + 8 > kMultires16WidestInt32Bits) {
    multires16_output(v, g, rows, pairs, planes, max_value, dst, dst_stride);
    return;
  }
  const Multires16Values values = multires16_values(planes, pairs);
  for (size_t y = 0; y < rows; ++y) {
    output_row_neon(v, g, planes.shared, max_value, y, pairs, values,
                    dst + static_cast<ptrdiff_t>(y) * dst_stride);
  }
}

}  // namespace

void guided_multires16_strip_NEON(const MultiresStrip16& in, const MultiresParams& params,
                                  uint16_t* dst, ptrdiff_t dst_stride, uint8_t* scratch) {
  multires16_strip(in, params, dst, dst_stride, scratch, fits_neon, coefficients_neon, output_neon);
}

}  // namespace uvd
