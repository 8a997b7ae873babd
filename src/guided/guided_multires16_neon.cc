// SPDX-License-Identifier: BSD-3-Clause
// NEON 16-bit multi-resolution guided filter strip: the windows' fits (the
// divisions and selects of multires_fits_C) four columns at a time, the
// window sums and the other stages as plain loops the compiler vectorises
// for NEON. The same integers as the reference: every quotient is made
// exact by an integer correction of the float estimate.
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

// out[j] = sum of in[j .. j + side - 1], in place (each out[j] is written
// after the last read of in[j]).
void window_sums_in_place(int32_t* row, size_t len, int side) {
  for (size_t j = 0; j < len; ++j) {
    int32_t sum = row[j];
    for (int k = 1; k < side; ++k) sum += row[j + static_cast<size_t>(k)];
    row[j] = sum;
  }
}

// The window sums S_I, S_p, S_II, S_Ip, S_pp of fit row kf into t[0..4].
void window_sums(const MultiresGeometry& g, const MultiresPlanes& planes, bool has_luma,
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
  for (int m = 0; m < kSumsOfFit; ++m) {
    if (has_luma || m == 1 || m == 4) window_sums_in_place(t[m], g.fit_cols, g.side);
    // Lanes past the row's fits read zeros.
    std::fill(t[m] + g.fit_cols, t[m] + g.fit_cols + kLanes, 0);
  }
}

// The fits of four windows, as fit_window gives them.
template <bool kLuma>
void fits_of_lanes(const MultiresGeometry& g, const MultiresParams& params, int32_t* const* t,
                   size_t j, int32_t* a_luma, int32_t* a_self, int32_t* b) {
  const int32x4_t n = vdupq_n_s32(g.samples);
  const int32x4_t shift = vdupq_n_s32(-g.shift);
  const uint32x4_t a_max = vdupq_n_u32(kMultiresAMax);
  const int32x4_t sp = vld1q_s32(t[1] + j), spp = vld1q_s32(t[4] + j);
  const int32x4_t var_p = vsubq_s32(vmulq_s32(n, spp), vmulq_s32(sp, sp));
  const uint32x4_t vp = vshlq_u32(vreinterpretq_u32_s32(var_p), shift);
  const int32x4_t one = vdupq_n_s32(kMultiresAOne);
  uint32x4_t self_eps = vdupq_n_u32(params.eps_without_luma);
  uint32x4_t luma_fit = vdupq_n_u32(0);
  int32x4_t a_l = vdupq_n_s32(0), b_l = vdupq_n_s32(0);
  if (kLuma) {
    const int32x4_t si = vld1q_s32(t[0] + j), sii = vld1q_s32(t[2] + j), sip = vld1q_s32(t[3] + j);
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
    window_sums(g, planes, has_luma, kf);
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

}  // namespace

void guided_multires16_strip_NEON(const MultiresStrip16& in, const MultiresParams& params,
                                  uint16_t* dst, ptrdiff_t dst_stride, uint8_t* scratch) {
  multires16_strip(in, params, dst, dst_stride, scratch, fits_neon,
                   [](const MultiresGeometry& g, const MultiresPlanes& planes) {
                     multires_coefficients_C(g, planes);
                   });
}

}  // namespace uvd
