// SPDX-License-Identifier: BSD-3-Clause
// NEON colour-guided strip: the reference's column sums eight columns a
// step, its window sums and sums of the fits four, its output eight pairs,
// each row's last few columns as the reference does them; the per-window
// solve four windows a step, the integers of color_fit_windows, in pairs
// of 64-bit lanes (NEON multiplies 32 by 32 bits into 64; a 64-bit value c
// is multiplied as (c >> 20) 2^20 + its low 20 bits), with the reciprocal
// from the shared exact_reciprocal a lane. The quotients by N^2 take a
// reciprocal estimate and an integer correction, exact like the reference's
// integer division (see output_lanes).
#include <arm_neon.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "cpu/neon_helpers.h"
#include "guided/guided_color.h"

namespace uvd {
namespace {

constexpr size_t kColumnStep = 8;  // columns a step of the column sums
constexpr size_t kSumStep = 4;     // columns a step of the window sums
constexpr size_t kOutputStep = 8;  // pairs a step of the output

// Adds (sign +1) or takes away (-1) input row y's quantities from the
// column sums; column k holds pair k - 2r.
template <int kRadius, bool kLuma>
void add_row(const GuidedStrip& in, ptrdiff_t y, int sign, const ColorScratch& s) {
  // The row starts 2r pairs left of the strip and ends 2r pairs right of it, so in_w = pairs + 4r.
  // Those margins must be readable in chroma and, with a guide, in the guide. Chroma holds two
  // bytes a pair, hence the offset of 4r bytes against 2r for the guide.
  const size_t in_w = in.pairs + 4 * kRadius;
  const uint8_t* c_row = in.chroma + y * in.chroma_stride - 2 * 2 * kRadius;
  const uint8_t* g_row = kLuma ? in.guide + y * in.guide_stride - 2 * kRadius : nullptr;
  size_t k = 0;
  for (; k + kColumnStep <= in_w; k += kColumnStep) {
    const uint8x8x2_t uv = vld2_u8(c_row + 2 * k);
    const uint8x8_t u = uv.val[0], v = uv.val[1];
    const uint8x8_t g = kLuma ? vld1_u8(g_row + k) : vdup_n_u8(0);
    // Same order as the scalar q below and as the indices cov uses in fit_four: three values, then
    // gg, gu, gv, uu, uv, vv. A product of two bytes is at most 255 * 255 = 65025, so 16 bits hold
    // it.
    const uint16x8_t q[kColorSums] = {vmovl_u8(g),    vmovl_u8(u),    vmovl_u8(v),
                                      vmull_u8(g, g), vmull_u8(g, u), vmull_u8(g, v),
                                      vmull_u8(u, u), vmull_u8(u, v), vmull_u8(v, v)};
    for (int m = 0; m < kColorSums; ++m) {
      // These four have g as a factor. color_strip cleared their columns and the scalar tail adds
      // only zeros to them, so skipping them changes nothing.
      if (!kLuma && (m == 0 || m == 3 || m == 4 || m == 5)) continue;  // stay 0
      // Unsigned lanes suit the widening add and subtract. The sums cannot drop below 0, because a
      // row is taken away only after it was added.
      auto* col = reinterpret_cast<uint32_t*>(s.col[m] + k);
      uint32x4_t lo = vld1q_u32(col), hi = vld1q_u32(col + 4);
      if (sign > 0) {
        lo = vaddw_u16(lo, vget_low_u16(q[m]));
        hi = vaddw_u16(hi, vget_high_u16(q[m]));
      } else {
        lo = vsubw_u16(lo, vget_low_u16(q[m]));
        hi = vsubw_u16(hi, vget_high_u16(q[m]));
      }
      vst1q_u32(col, lo);
      vst1q_u32(col + 4, hi);
    }
  }
  // With 5 pairs and r = 1, in_w is 9: one vector step covers columns 0 to 7 and this loop does
  // column 8.
  for (; k < in_w; ++k) {
    const int32_t g = kLuma ? g_row[k] : 0, u = c_row[2 * k], v = c_row[2 * k + 1];
    const int32_t q[kColorSums] = {g, u, v, g * g, g * u, g * v, u * u, u * v, v * v};
    for (int m = 0; m < kColorSums; ++m) s.col[m][k] += sign * q[m];
  }
}

// out[j] = in[j] + ... + in[j + kSide - 1] for j in [0, len).
template <int kSide>
void window_sums(const int32_t* in, size_t len, int32_t* out) {
  // Reads in[0] to in[len + kSide - 2], so the input must be 2r entries longer than the output.
  // The caller's lengths fit: col has w1 + 2r entries for w1 windows, col_fit has w1 = pairs + 2r
  // for the output pairs.
  size_t j = 0;
  for (; j + kSumStep <= len; j += kSumStep) {
    int32x4_t sum = vld1q_s32(in + j);
    for (int k = 1; k < kSide; ++k) sum = vaddq_s32(sum, vld1q_s32(in + j + k));
    vst1q_s32(out + j, sum);
  }
  for (; j < len; ++j) {
    int32_t sum = 0;
    for (int k = 0; k < kSide; ++k) sum += in[j + k];
    out[j] = sum;
  }
}

// acc[j] += sign * row[j] for j in [0, len).
void accumulate(int32_t* acc, const int32_t* row, size_t len, int sign) {
  size_t j = 0;
  for (; j + kSumStep <= len; j += kSumStep) {
    const int32x4_t a = vld1q_s32(acc + j), r = vld1q_s32(row + j);
    vst1q_s32(acc + j, sign > 0 ? vaddq_s32(a, r) : vsubq_s32(a, r));
  }
  for (; j < len; ++j) acc[j] += sign * row[j];
}

// Four lanes of one channel: (T + D / 2) >> A, / N^2, within [0, 255].
// The lanes wrap on the way as the reference's 64-bit sum does not; the
// end value fits 32 bits (see guided_color.h), so both agree. The dividend
// is clamped where the quotient reaches 256, which leaves min(255, quotient)
// as it is and keeps the dividend below 256 N^2 <= 2^20 and the quotient
// below 256 for divide_u32_below_256, by N^2 <= 2401.
template <int kRadius>
uint32x4_t output_lanes(const int32_t* const f[3], const int32_t* b, size_t x, int32x4_t g,
                        int32x4_t u, int32x4_t v) {
  constexpr int kN = (2 * kRadius + 1) * (2 * kRadius + 1);
  constexpr int32_t kD = kN * kN * kGuidedAOne;
  int32x4_t weighted = vmulq_s32(vld1q_s32(f[0] + x), g);
  weighted = vmlaq_s32(weighted, vld1q_s32(f[1] + x), u);
  weighted = vmlaq_s32(weighted, vld1q_s32(f[2] + x), v);
  // The slopes are plain sums over N windows, while each offset b still carries a factor N from
  // its window sums. Multiplying the weighted part by N puts both over the common divisor N^2 2^A
  // = D.
  const int32x4_t t = vmlaq_s32(vld1q_s32(b + x), weighted, vdupq_n_s32(kN));
  // Shifting by A and then dividing by N^2 equals one floor division by D for values from 0 up.
  // Negative values stay negative or become 0 here, and the clamp below makes them 0 before the
  // lanes are read as unsigned.
  const int32x4_t rounded = vshrq_n_s32(vaddq_s32(t, vdupq_n_s32(kD / 2)), kGuidedABits);
  // For r = 1, N^2 is 81 and the upper limit is 256 * 81 - 1 = 20735, whose quotient is 255, the
  // same as saturating afterwards.
  const int32x4_t clamped =
      vminq_s32(vmaxq_s32(rounded, vdupq_n_s32(0)), vdupq_n_s32(256 * kN * kN - 1));
  return divide_u32_below_256(vreinterpretq_u32_s32(clamped), vdupq_n_u32(kN * kN));
}

// Plain truncation from 32 to 8 bits, so every lane must already be at most 255. output_lanes
// ensures it by its clamp.
uint8x8_t narrow(uint32x4_t lo, uint32x4_t hi) {
  return vmovn_u16(vcombine_u16(vmovn_u32(lo), vmovn_u32(hi)));
}

// Zero-extends the first four bytes; the values are at most 255, so reading them as signed is
// exact.
int32x4_t widen_lo(uint8x8_t v) {
  return vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(vmovl_u8(v))));
}
int32x4_t widen_hi(uint8x8_t v) {
  return vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(vmovl_u8(v))));
}

// Scalar form of output_lanes for the row's tail. It divides by D in one go in 64 bits, so it
// needs neither the clamp of the dividend nor wrapping arithmetic, and yields the same byte.
uint8_t output_sample(int64_t n_samples, int64_t a_y, int64_t a_u, int64_t a_v, int64_t b,
                      int64_t y, int64_t u, int64_t v) {
  const int64_t d = n_samples * n_samples * kGuidedAOne;
  const int64_t t = n_samples * (a_y * y + a_u * u + a_v * v) + b + d / 2;
  return static_cast<uint8_t>(t < 0 ? 0 : std::min<int64_t>(255, t / d));
}

// Applies the summed fits to the strip's own samples. Expects sum_fit to hold the sums around
// output row y for all pairs, as color_strip prepares them just before the call.
template <int kRadius, bool kLuma>
void output_row(const GuidedStrip& in, size_t y, uint8_t* out, const ColorScratch& s) {
  const int32_t* const* f = s.sum_fit;
  // The UV slope serves both channels, as the weight of v in U and of u in V: the solve's matrix
  // is symmetric, so fit_four stores the shared value once.
  const int32_t* const u_slopes[3] = {f[kFitYU], f[kFitUU], f[kFitUV]};
  const int32_t* const v_slopes[3] = {f[kFitYV], f[kFitUV], f[kFitVV]};
  const uint8_t* c_row = in.chroma + static_cast<ptrdiff_t>(y) * in.chroma_stride;
  const uint8_t* g_row = kLuma ? in.guide + static_cast<ptrdiff_t>(y) * in.guide_stride : nullptr;
  size_t x = 0;
  for (; x + kOutputStep <= in.pairs; x += kOutputStep) {
    const uint8x8x2_t uv = vld2_u8(c_row + 2 * x);
    const uint8x8_t g8 = kLuma ? vld1_u8(g_row + x) : vdup_n_u8(0);
    uint8x8x2_t res;
    for (int c = 0; c < 2; ++c) {
      const int32_t* const* slopes = c == 0 ? u_slopes : v_slopes;
      const int32_t* b = f[c == 0 ? kFitBU : kFitBV];
      const uint32x4_t lo = output_lanes<kRadius>(slopes, b, x, widen_lo(g8), widen_lo(uv.val[0]),
                                                  widen_lo(uv.val[1]));
      const uint32x4_t hi = output_lanes<kRadius>(slopes, b, x + 4, widen_hi(g8),
                                                  widen_hi(uv.val[0]), widen_hi(uv.val[1]));
      res.val[c] = narrow(lo, hi);
    }
    vst2_u8(out + 2 * x, res);
  }
  constexpr int64_t kN = (2 * kRadius + 1) * (2 * kRadius + 1);
  // Rows of fewer than eight pairs are done here entirely, so the strip has no minimum width.
  for (; x < in.pairs; ++x) {
    const int64_t g = kLuma ? g_row[x] : 0, u = c_row[2 * x], v = c_row[2 * x + 1];
    out[2 * x] = output_sample(kN, f[kFitYU][x], f[kFitUU][x], f[kFitUV][x], f[kFitBU][x], g, u, v);
    out[2 * x + 1] =
        output_sample(kN, f[kFitYV][x], f[kFitUV][x], f[kFitVV][x], f[kFitBV][x], g, u, v);
  }
}

// Four 64-bit lanes, windows j .. j + 3.
struct Wide {
  int64x2_t lo, hi;
};

Wide add(Wide a, Wide b) { return {vaddq_s64(a.lo, b.lo), vaddq_s64(a.hi, b.hi)}; }

// a b - c d, all within 32 bits.
Wide minor(int32x4_t a, int32x4_t b, int32x4_t c, int32x4_t d) {
  // The products are taken in 64 bits before the subtraction; the 32-bit factors would overflow a
  // 32-bit product.
  return {vsubq_s64(vmull_s32(vget_low_s32(a), vget_low_s32(b)),
                    vmull_s32(vget_low_s32(c), vget_low_s32(d))),
          vsubq_s64(vmull_s32(vget_high_s32(a), vget_high_s32(b)),
                    vmull_s32(vget_high_s32(c), vget_high_s32(d)))};
}

// m c for m within 32 bits and |c| < 2^51.
constexpr int kSplitBits = 20;
int64x2_t mul_wide_half(int32x2_t m, int64x2_t c) {
  // The arithmetic shift floors, which leaves the low part in [0, 2^20) for negative c too. For c
  // = -1, high is -1 and low is 1048575, and -2^20 + 1048575 = -1. The bound on c keeps high
  // within 32 signed bits.
  const int32x2_t high = vmovn_s64(vshrq_n_s64(c, kSplitBits));
  const int32x2_t low = vmovn_s64(vandq_s64(c, vdupq_n_s64((1 << kSplitBits) - 1)));
  return vaddq_s64(vshlq_n_s64(vmull_s32(m, high), kSplitBits), vmull_s32(m, low));
}
Wide mul_wide(int32x4_t m, Wide c) {
  return {mul_wide_half(vget_low_s32(m), c.lo), mul_wide_half(vget_high_s32(m), c.hi)};
}

// u r for 0 <= u < 2^52 and 0 <= r < 2^32.
uint64x2_t mul_wide_unsigned(uint64x2_t u, uint32x2_t r) {
  // The high half's product is shifted up by 32, so u r itself must stay below 2^64 for the sum to
  // be exact.
  const uint64x2_t high = vmull_u32(vmovn_u64(vshrq_n_u64(u, 32)), r);
  return vaddq_u64(vshlq_n_u64(high, 32), vmull_u32(vmovn_u64(u), r));
}

// sign(v) (|v| >> shift).
int32x4_t shift_toward_zero(int32x4_t v, int32x4_t minus_shift) {
  // A vshlq_u32 count below 0 shifts right, hence the negated shift. Working on the magnitude
  // matters: -5 with shift 1 gives -2, where an arithmetic shift would give -3 and differ from the
  // reference.
  const int32x4_t m =
      vreinterpretq_s32_u32(vshlq_u32(vreinterpretq_u32_s32(vabsq_s32(v)), minus_shift));
  return vbslq_s32(vcltq_s32(v, vdupq_n_s32(0)), vnegq_s32(m), m);
}

// Bit length of 1 <= det < 2^57, from the leading zeros of its halves.
int32x4_t bit_length(Wide det) {
  const uint64x2_t lo = vreinterpretq_u64_s64(det.lo), hi = vreinterpretq_u64_s64(det.hi);
  const uint32x4_t top = vcombine_u32(vshrn_n_u64(lo, 32), vshrn_n_u64(hi, 32));
  const uint32x4_t bottom = vcombine_u32(vmovn_u64(lo), vmovn_u64(hi));
  const uint32x4_t none_top = vceqq_u32(top, vdupq_n_u32(0));
  // For det = 2^40 the top half is 256 with 23 leading zeros, giving 64 - 23 = 41. For det = 5 the
  // top half is 0 and the bottom has 29, giving 32 - 29 = 3.
  const uint32x4_t length = vbslq_u32(none_top, vsubq_u32(vdupq_n_u32(32), vclzq_u32(bottom)),
                                      vsubq_u32(vdupq_n_u32(64), vclzq_u32(top)));
  return vreinterpretq_s32_u32(length);
}

// Per-window scale of the determinant, computed once by normalise and used by each of the five
// ratios of fit_four. Numerators must be shifted by the same counts as det, or the quotient
// changes.
struct Normalised {
  int64x2_t shift_lo, shift_hi;  // -t: left when positive, right when negative
  uint32x4_t reciprocal;
};

// Brings det to exactly 31 bits, d in [2^30, 2^31). det = 5 has 3 bits, so it moves left by 28 to
// 5 * 2^28; det = 2^40 has 41 and moves right by 10 to 2^30. det must be at least 1, since a zero
// would stay zero and leave nothing to divide by.
Normalised normalise(Wide det) {
  const int32x4_t minus_t = vsubq_s32(vdupq_n_s32(31), bit_length(det));
  Normalised n;
  n.shift_lo = vmovl_s32(vget_low_s32(minus_t));
  n.shift_hi = vmovl_s32(vget_high_s32(minus_t));
  const uint32x4_t d =
      vcombine_u32(vmovn_u64(vshlq_u64(vreinterpretq_u64_s64(det.lo), n.shift_lo)),
                   vmovn_u64(vshlq_u64(vreinterpretq_u64_s64(det.hi), n.shift_hi)));
  uint32_t lanes[4];
  vst1q_u32(lanes, d);
  // d is at least 2^30, so floor(2^52 / d) is at most 2^22 and fits the 32-bit lane.
  for (uint32_t& r : lanes) r = static_cast<uint32_t>(exact_reciprocal(r));
  n.reciprocal = vld1q_u32(lanes);
  return n;
}

// Divides by multiplying: |x| shifted like det, times 2^52 / d, is 2^52 |x| / det, and dropping 52
// - A bits leaves the ratio scaled by 2^A. The sign goes out as a mask of all ones or zeros.
uint64x2_t ratio_half(int64x2_t x, int64x2_t shift, uint32x2_t reciprocal, int64x2_t* negative) {
  *negative = vshrq_n_s64(x, 63);
  const uint64x2_t magnitude = vreinterpretq_u64_s64(vsubq_s64(veorq_s64(x, *negative), *negative));
  constexpr int kDrop = 52 - kGuidedABits;
  const uint64x2_t product = mul_wide_unsigned(vshlq_u64(magnitude, shift), reciprocal);
  // The added half rounds to nearest. For x = det = 5 the reciprocal is 3355443 and the product
  // 2^52 - 2^28, just short of one; the half lifts it so that the shift gives exactly 2^A.
  return vshrq_n_u64(vaddq_u64(product, vdupq_n_u64(uint64_t{1} << (kDrop - 1))), kDrop);
}

// round(2^A |x| / det) clamped to 2^A, with x's sign.
int32x4_t scaled_ratio(Wide x, const Normalised& n) {
  int64x2_t neg_lo, neg_hi;
  const uint64x2_t q_lo = ratio_half(x.lo, n.shift_lo, vget_low_u32(n.reciprocal), &neg_lo);
  const uint64x2_t q_hi = ratio_half(x.hi, n.shift_hi, vget_high_u32(n.reciprocal), &neg_hi);
  // Narrowing keeps the low 32 bits, so the quotients must fit there before the clamp can act on
  // them; the bound |x| <= 32 det keeps them small.
  const int32x4_t q = vreinterpretq_s32_u32(vcombine_u32(vmovn_u64(q_lo), vmovn_u64(q_hi)));
  const int32x4_t clamped = vminq_s32(q, vdupq_n_s32(kGuidedAOne));
  const int32x4_t sign = vcombine_s32(vmovn_s64(neg_lo), vmovn_s64(neg_hi));
  // XOR with the mask and subtracting it negates where the mask is -1 and leaves the value alone
  // where it is 0.
  return vsubq_s32(veorq_s32(clamped, sign), sign);
}

// Solves the regularised 3 by 3 system of four windows by cofactors. Sums 0 to 2 are those of y, u
// and v, and 3 to 8 those of their products.
void fit_four(const int32_t* const sums[kColorSums], size_t j, int32x4_t n, int32x4_t minus_shift,
              int32_t eps, int32_t luma_eps, int32_t* const fits[kColorFits]) {
  int32x4_t s[kColorSums];
  for (int m = 0; m < kColorSums; ++m) s[m] = vld1q_s32(sums[m] + j);
  auto cov = [&](int jk, int a, int b) {
    // N times a product sum less the product of two sums, i.e. N^2 times the covariance. Each term
    // is at most 2401 * 65025 = 156125025 for r = 3, so 32 bits suffice.
    return shift_toward_zero(vmlsq_s32(vmulq_s32(n, s[jk]), s[a], s[b]), minus_shift);
  };
  const int32x4_t m00 = vaddq_s32(cov(3, 0, 0), vdupq_n_s32(luma_eps));
  const int32x4_t m01 = cov(4, 0, 1), m02 = cov(5, 0, 2);
  const int32x4_t m11 = vaddq_s32(cov(6, 1, 1), vdupq_n_s32(eps));
  const int32x4_t m12 = cov(7, 1, 2);
  const int32x4_t m22 = vaddq_s32(cov(8, 2, 2), vdupq_n_s32(eps));
  // Cofactors with their signs already in the operand order: c01 is m02 m12 - m01 m22, not its
  // negative. Without a guide m01 and m02 are 0, so c01 and c02 vanish and luma_eps cancels
  // between c11, c12, c22 and det, which leaves the solve for u and v alone.
  const Wide c00 = minor(m11, m22, m12, m12), c01 = minor(m02, m12, m01, m22),
             c02 = minor(m01, m12, m02, m11), c11 = minor(m00, m22, m02, m02),
             c12 = minor(m01, m02, m00, m12), c22 = minor(m00, m11, m01, m01);
  const Wide det = add(add(mul_wide(m00, c00), mul_wide(m01, c01)), mul_wide(m02, c02));
  const Normalised norm = normalise(det);
  const int32x4_t e = vdupq_n_s32(eps);
  // The covariance is M less its diagonal regularisation, so the slopes inv(M) cov are the
  // identity less inv(M) times that diagonal. For the u and v targets only eps enters, never
  // luma_eps: a_uu = 1 - eps c11 / det and a_yu = -eps c01 / det.
  auto ratio = [&](Wide c) { return scaled_ratio(mul_wide(e, c), norm); };
  const int32x4_t one = vdupq_n_s32(kGuidedAOne);
  const int32x4_t a_yu = vnegq_s32(ratio(c01)), a_yv = vnegq_s32(ratio(c02));
  const int32x4_t a_uu = vsubq_s32(one, ratio(c11)), a_uv = vnegq_s32(ratio(c12));
  const int32x4_t a_vv = vsubq_s32(one, ratio(c22));
  // Offset of the fit, 2^A times the target's window sum less the slopes times the window sums. It
  // is not divided by N here; output_lanes accounts for that.
  auto b_of = [&](int32x4_t sp, int32x4_t ay, int32x4_t au, int32x4_t av) {
    const int32x4_t fitted = vmlaq_s32(vmlaq_s32(vmulq_s32(ay, s[0]), au, s[1]), av, s[2]);
    return vsubq_s32(vshlq_n_s32(sp, kGuidedABits), fitted);
  };
  vst1q_s32(fits[kFitYU] + j, a_yu);
  vst1q_s32(fits[kFitYV] + j, a_yv);
  vst1q_s32(fits[kFitUU] + j, a_uu);
  vst1q_s32(fits[kFitUV] + j, a_uv);
  vst1q_s32(fits[kFitVV] + j, a_vv);
  vst1q_s32(fits[kFitBU] + j, b_of(s[1], a_yu, a_uu, a_uv));
  vst1q_s32(fits[kFitBV] + j, b_of(s[2], a_yv, a_uv, a_vv));
}

// color_fit_windows four windows a step, the last few windows by the
// shared solve itself.
void fit_windows(const int32_t* const sums[kColorSums], size_t count, const GuidedParams& params,
                 int32_t* const fits[kColorFits]) {
  const int side = 2 * params.radius + 1, n_samples = side * side;
  const int32x4_t n = vdupq_n_s32(n_samples);
  const int32x4_t minus_shift = vdupq_n_s32(-color_variance_shift(n_samples));
  const auto eps = static_cast<int32_t>(params.eps_s);
  const int32_t luma = color_luma_eps(eps);
  size_t j = 0;
  for (; j + 4 <= count; j += 4) fit_four(sums, j, n, minus_shift, eps, luma, fits);
  // Zero to three windows remain. The shared solve takes them from shifted pointers, so count may
  // be below four, unlike a final step that overlaps the previous one.
  if (j == count) return;
  const int32_t* rest_sums[kColorSums];
  int32_t* rest_fits[kColorFits];
  for (int m = 0; m < kColorSums; ++m) rest_sums[m] = sums[m] + j;
  for (int q = 0; q < kColorFits; ++q) rest_fits[q] = fits[q] + j;
  color_fit_windows(rest_sums, count - j, params, rest_fits);
}

// Two box passes run in one sweep down the rows: col and row give the window sums, fit_windows
// turns them into a row of fits, and col_fit and sum_fit box-sum those fits for the output. Output
// row y therefore depends on input rows y - 2r to y + 2r, and the input must be readable that far
// beyond the strip.
template <int kRadius, bool kLuma>
void color_strip(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                 ptrdiff_t dst_stride, const ColorScratch& s) {
  constexpr int kSide = 2 * kRadius + 1;
  const size_t w1 = in.pairs + 2 * kRadius, h1 = in.rows + 2 * kRadius;
  for (int32_t* c : s.col) std::fill(c, c + w1 + 2 * kRadius, 0);
  for (int32_t* c : s.col_fit) std::fill(c, c + w1, 0);
  // Preloads the 2r rows above the strip, so that adding row 0 in the first pass of the loop
  // completes a window of 2r + 1 rows.
  for (ptrdiff_t y = -2 * kRadius; y < 0; ++y) add_row<kRadius, kLuma>(in, y, +1, s);
  for (size_t i = 0; i < h1; ++i) {
    const auto newest = static_cast<ptrdiff_t>(i);
    add_row<kRadius, kLuma>(in, newest, +1, s);
    for (int m = 0; m < kColorSums; ++m) window_sums<kSide>(s.col[m], w1, s.row[m]);
    int32_t* fit_row[kColorFits];
    for (int q = 0; q < kColorFits; ++q) fit_row[q] = s.ring_row(q, i, kRadius);
    fit_windows(s.row, w1, params, fit_row);
    // The oldest row leaves only after the windows were summed, so that the next pass adds its
    // newest row to exactly 2r rows. With r = 1, pass 0 uses rows -2 to 0 and then drops row -2.
    add_row<kRadius, kLuma>(in, newest - 2 * kRadius, -1, s);
    for (int q = 0; q < kColorFits; ++q) accumulate(s.col_fit[q], fit_row[q], w1, +1);
    // Until 2r + 1 rows of fits are in col_fit there is no complete window for an output row, and
    // nothing may be taken away yet.
    if (i < 2 * static_cast<size_t>(kRadius)) continue;
    const size_t y = i - 2 * kRadius;
    for (int q = 0; q < kColorFits; ++q) window_sums<kSide>(s.col_fit[q], in.pairs, s.sum_fit[q]);
    output_row<kRadius, kLuma>(in, y, dst + static_cast<ptrdiff_t>(y) * dst_stride, s);
    for (int q = 0; q < kColorFits; ++q) {
      // Row y of the fits was written 2r passes ago and is read back here, so the ring must keep
      // at least 2r + 1 rows. Taking away the same stored integers keeps the running sums exact.
      accumulate(s.col_fit[q], s.ring_row(q, y, kRadius), w1, -1);
    }
  }
}

template <int kRadius>
void color_strip_radius(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                        ptrdiff_t dst_stride, const ColorScratch& s) {
  // A null guide selects the variant that never touches guide memory and treats y as 0.
  if (in.guide) {
    color_strip<kRadius, true>(in, params, dst, dst_stride, s);
  } else {
    color_strip<kRadius, false>(in, params, dst, dst_stride, s);
  }
}

}  // namespace

void guided_color_strip_NEON(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                             ptrdiff_t dst_stride, uint8_t* scratch) {
  const ColorScratch s = carve_color_scratch(scratch, in.pairs);
  // The radius becomes a compile-time constant for the loops, while fit_windows derives N from
  // params.radius. The two must agree, so the default branch expects radius 3.
  switch (params.radius) {
    case 1:
      color_strip_radius<1>(in, params, dst, dst_stride, s);
      break;
    case 2:
      color_strip_radius<2>(in, params, dst, dst_stride, s);
      break;
    default:
      color_strip_radius<3>(in, params, dst, dst_stride, s);
      break;
  }
}

}  // namespace uvd
