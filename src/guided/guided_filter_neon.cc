// NEON guided filter: the reference's running column sums and fits, four
// windows (columns) a step. Window sums along the row are taken directly
// from the column sums, 2r + 1 loads a lane, so every window and output
// step is a pure function of its inputs and the last step of a row may
// overlap the one before it instead of a per-sample tail. The quotients go
// through divide_u32, exact below 2^24 like the reference's integer
// division. Strips narrower than one output step of 8 pairs go to the
// reference.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "cpu/neon_helpers.h"
#include "guided/guided_filter.h"

namespace uvd {
namespace {

constexpr size_t kColumnStep = 8;  // columns a step of the column sums
constexpr size_t kWindowStep = 4;  // windows a step of the fits
constexpr size_t kOutputStep = 8;  // pairs a step of the output

// The start of the last step of `step` entries in a row of `len`: the
// steps before it start at multiples of `step`, it ends the row.
inline size_t last_step(size_t len, size_t step) { return len - step; }

// The reference's scratch layout, less the row sums this variant does not
// keep: it fits in guided_scratch_bytes.
struct Scratch {
  uint32_t* col[kGuidedSums];
  int32_t* a_luma;
  int32_t* a_self;
  int32_t* b;
  int32_t* col_fit[3];
};

Scratch carve(uint8_t* scratch, size_t rows, size_t pairs) {
  const size_t wide = pairs + kGuidedScratchPad;
  const size_t fits = (rows + kGuidedScratchPad) * wide;
  auto* p = reinterpret_cast<uint32_t*>(scratch);
  Scratch s{};
  for (int q = 0; q < kGuidedSums; ++q, p += wide) s.col[q] = p;
  auto* ip = reinterpret_cast<int32_t*>(p);
  s.a_luma = ip;
  s.a_self = ip + fits;
  s.b = ip + 2 * fits;
  ip += 3 * fits;
  for (int q = 0; q < 3; ++q, ip += wide) s.col_fit[q] = ip;
  return s;
}

struct Channel {
  const uint8_t* chroma;  // row 0, pair 0
  ptrdiff_t chroma_stride;
  const uint8_t* guide;  // null: I is p
  ptrdiff_t guide_stride;
};

// Adds (sign +1) or removes (-1) one input row's quantities from the
// column sums; columns k hold x = k - 2r.
template <int kRadius, int kChannel, bool kLuma>
void add_row(const Channel& c, ptrdiff_t y, size_t in_w, int sign, const Scratch& s) {
  const uint8_t* p_row = c.chroma + y * c.chroma_stride - 2 * 2 * kRadius;
  const uint8_t* i_row = kLuma ? c.guide + y * c.guide_stride - 2 * kRadius : nullptr;
  size_t k = 0;
  for (; k + kColumnStep <= in_w; k += kColumnStep) {
    const uint8x8_t pp = vld2_u8(p_row + 2 * k).val[kChannel];
    const uint8x8_t ii = kLuma ? vld1_u8(i_row + k) : pp;
    const uint16x8_t q[kGuidedSums] = {vmovl_u8(ii), vmovl_u8(pp), vmull_u8(ii, ii),
                                       vmull_u8(ii, pp), vmull_u8(pp, pp)};
    for (int m = 0; m < kGuidedSums; ++m) {
      if (!kLuma && m != 1 && m != 4) continue;
      uint32x4_t lo = vld1q_u32(s.col[m] + k), hi = vld1q_u32(s.col[m] + k + 4);
      if (sign > 0) {
        lo = vaddw_u16(lo, vget_low_u16(q[m]));
        hi = vaddw_u16(hi, vget_high_u16(q[m]));
      } else {
        lo = vsubw_u16(lo, vget_low_u16(q[m]));
        hi = vsubw_u16(hi, vget_high_u16(q[m]));
      }
      vst1q_u32(s.col[m] + k, lo);
      vst1q_u32(s.col[m] + k + 4, hi);
    }
  }
  for (; k < in_w; ++k) {
    const uint32_t pp = p_row[2 * k + kChannel];
    const uint32_t ii = kLuma ? i_row[k] : pp;
    const uint32_t q[kGuidedSums] = {ii, pp, ii * ii, ii * pp, pp * pp};
    for (int m = 0; m < kGuidedSums; ++m) s.col[m][k] += sign > 0 ? q[m] : 0u - q[m];
  }
}

// The sum of n consecutive entries from each of four lanes.
template <int kN>
inline uint32x4_t window_sum_u32(const uint32_t* col) {
  uint32x4_t sum = vld1q_u32(col);
  for (int k = 1; k < kN; ++k) sum = vaddq_u32(sum, vld1q_u32(col + k));
  return sum;
}
template <int kN>
inline int32x4_t window_sum_s32(const int32_t* col) {
  int32x4_t sum = vld1q_s32(col);
  for (int k = 1; k < kN; ++k) sum = vaddq_s32(sum, vld1q_s32(col + k));
  return sum;
}

// (cs 2^A + den / 2) / den, den = vs + eps; the numerator stays below
// 2^24. The slope is this clamped to 2^(A+1).
inline uint32x4_t slope_quotient(uint32x4_t vs, uint32x4_t cs, uint32x4_t eps) {
  const uint32x4_t den = vaddq_u32(vs, eps);
  return divide_u32(vsraq_n_u32(vshlq_n_u32(cs, kGuidedABits), den, 1), den);
}

// Four windows' fits (fit_window of the reference) from their sums.
template <int kRadius, bool kLuma>
inline void fit_windows(const Scratch& s, size_t j, uint32x4_t eps, size_t out) {
  constexpr int kN = 2 * kRadius + 1, kSamples = kN * kN, kShift = guided_variance_shift(kSamples);
  const uint32x4_t s_p = window_sum_u32<kN>(s.col[1] + j);
  const uint32x4_t s_pp = window_sum_u32<kN>(s.col[4] + j);
  // N S_pp - S_p^2 lies in [0, 2^28): exact in 32 bits.
  const uint32x4_t var_p = vmlsq_u32(vmulq_n_u32(s_pp, kSamples), s_p, s_p);
  const uint32x4_t vp = vshrq_n_u32(var_p, kShift);
  const int32x4_t s_p_s = vreinterpretq_s32_u32(s_p);
  const uint32x4_t a_max = vdupq_n_u32(kGuidedAMax);
  const int32x4_t a_self = vreinterpretq_s32_u32(vminq_u32(slope_quotient(vp, vp, eps), a_max));
  const int32x4_t b_self = vmlsq_s32(vshlq_n_s32(s_p_s, kGuidedABits), a_self, s_p_s);
  if (!kLuma) {
    vst1q_s32(s.a_luma + out, vdupq_n_s32(0));
    vst1q_s32(s.a_self + out, a_self);
    vst1q_s32(s.b + out, b_self);
    return;
  }
  const uint32x4_t s_i = window_sum_u32<kN>(s.col[0] + j);
  const uint32x4_t s_ii = window_sum_u32<kN>(s.col[2] + j);
  const uint32x4_t s_ip = window_sum_u32<kN>(s.col[3] + j);
  const uint32x4_t var_i = vmlsq_u32(vmulq_n_u32(s_ii, kSamples), s_i, s_i);
  // The covariance lies within +-2^28: its 32-bit wrap read as signed.
  const int32x4_t cov = vreinterpretq_s32_u32(vmlsq_u32(vmulq_n_u32(s_ip, kSamples), s_i, s_p));
  const uint32x4_t negative = vcltq_s32(cov, vdupq_n_s32(0));
  const uint32x4_t cs = vshrq_n_u32(vreinterpretq_u32_s32(vabsq_s32(cov)), kShift);
  const uint32x4_t quotient = slope_quotient(vshrq_n_u32(var_i, kShift), cs, eps);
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
  vst1q_s32(s.a_luma + out, vbslq_s32(take_luma, a_luma, zero));
  vst1q_s32(s.a_self + out, vbslq_s32(take_luma, zero, a_self));
  vst1q_s32(s.b + out, vbslq_s32(take_luma, b_luma, b_self));
}

// Adds (sign +1) or removes (-1) one row of fits from their column sums.
void add_fit_row(const Scratch& s, size_t row, size_t w1, int sign) {
  const int32_t* fits[3] = {s.a_luma, s.a_self, s.b};
  for (int q = 0; q < 3; ++q) {
    const int32_t* in = fits[q] + row * w1;
    int32_t* col = s.col_fit[q];
    size_t j = 0;
    for (; j + kWindowStep <= w1; j += kWindowStep) {
      const int32x4_t v = vld1q_s32(in + j);
      const int32x4_t c = vld1q_s32(col + j);
      vst1q_s32(col + j, sign > 0 ? vaddq_s32(c, v) : vsubq_s32(c, v));
    }
    for (; j < w1; ++j) col[j] += sign * in[j];
  }
}

// T of four samples from the fit sums of their windows, with luma and p.
template <int kN, bool kLuma>
inline int32x4_t weighted_total(const Scratch& s, size_t x, uint16x4_t luma, uint16x4_t p) {
  constexpr int kSamples = kN * kN;
  const int32x4_t sum_self = window_sum_s32<kN>(s.col_fit[1] + x);
  const int32x4_t sum_b = window_sum_s32<kN>(s.col_fit[2] + x);
  int32x4_t t = vmulq_s32(sum_self, vreinterpretq_s32_u32(vmovl_u16(p)));
  if (kLuma) {
    const int32x4_t sum_luma = window_sum_s32<kN>(s.col_fit[0] + x);
    t = vmlaq_s32(t, sum_luma, vreinterpretq_s32_u32(vmovl_u16(luma)));
  }
  return vmlaq_n_s32(sum_b, t, kSamples);
}

// min(255, floor((T + D / 2) / D)), 0 below 0, D = N^2 2^A. The shifted
// sum is clamped where the quotient reaches 256, which keeps it below 2^24
// for divide_u32 and leaves min(255, quotient) as it is.
template <int kN>
inline uint16x4_t output_quotient(int32x4_t t) {
  constexpr int32_t kSquare = kN * kN * kN * kN;
  constexpr int32_t kHalf = kSquare * kGuidedAOne / 2;
  const int32x4_t rounded = vmaxq_s32(vqaddq_s32(t, vdupq_n_s32(kHalf)), vdupq_n_s32(0));
  const uint32x4_t shifted = vminq_u32(vreinterpretq_u32_s32(vshrq_n_s32(rounded, kGuidedABits)),
                                       vdupq_n_u32(256 * kSquare - 1));
  return vmovn_u32(divide_u32(shifted, vdupq_n_u32(kSquare)));
}

template <int kRadius, int kChannel, bool kLuma>
void filter_channel(const Channel& c, const GuidedParams& params, size_t rows, size_t pairs,
                    uint8_t* dst, ptrdiff_t dst_stride, const Scratch& s) {
  constexpr int kN = 2 * kRadius + 1;
  constexpr size_t kR = kRadius;
  const size_t w1 = pairs + 2 * kR, h1 = rows + 2 * kR, in_w = pairs + 4 * kR;
  const uint32x4_t eps = vdupq_n_u32(params.eps_s);
  // Stage one: the fits of the windows of rows and pairs
  // [-r, rows + r) x [-r, pairs + r).
  for (int m = 0; m < kGuidedSums; ++m) {
    for (size_t k = 0; k < in_w; ++k) s.col[m][k] = 0;
  }
  for (ptrdiff_t y = -2 * kRadius; y < 0; ++y) add_row<kRadius, kChannel, kLuma>(c, y, in_w, 1, s);
  for (size_t i = 0; i < h1; ++i) {
    const auto newest = static_cast<ptrdiff_t>(i);
    add_row<kRadius, kChannel, kLuma>(c, newest, in_w, 1, s);
    size_t j = 0;
    for (; j + kWindowStep <= w1; j += kWindowStep)
      fit_windows<kRadius, kLuma>(s, j, eps, i * w1 + j);
    if (j < w1) {
      j = last_step(w1, kWindowStep);
      fit_windows<kRadius, kLuma>(s, j, eps, i * w1 + j);
    }
    add_row<kRadius, kChannel, kLuma>(c, newest - 2 * kRadius, in_w, -1, s);
  }
  // Stage two: the fits summed over the windows around each sample.
  for (int q = 0; q < 3; ++q) {
    for (size_t k = 0; k < w1; ++k) s.col_fit[q][k] = 0;
  }
  for (size_t k = 0; k < 2 * kR; ++k) add_fit_row(s, k, w1, 1);
  for (size_t y = 0; y < rows; ++y) {
    add_fit_row(s, y + 2 * kR, w1, 1);
    const auto yy = static_cast<ptrdiff_t>(y);
    const uint8_t* p_row = c.chroma + yy * c.chroma_stride;
    const uint8_t* i_row = kLuma ? c.guide + yy * c.guide_stride : nullptr;
    uint8_t* out = dst + yy * dst_stride;
    auto output_step = [&](size_t x) {
      const uint16x8_t p = vmovl_u8(vld2_u8(p_row + 2 * x).val[kChannel]);
      const uint16x8_t luma = kLuma ? vmovl_u8(vld1_u8(i_row + x)) : vdupq_n_u16(0);
      const int32x4_t t_lo = weighted_total<kN, kLuma>(s, x, vget_low_u16(luma), vget_low_u16(p));
      const int32x4_t t_hi =
          weighted_total<kN, kLuma>(s, x + 4, vget_high_u16(luma), vget_high_u16(p));
      const uint16x8_t q = vcombine_u16(output_quotient<kN>(t_lo), output_quotient<kN>(t_hi));
      // The other channel's bytes are read and written back unchanged.
      uint8x8x2_t pair = vld2_u8(out + 2 * x);
      pair.val[kChannel] = vmovn_u16(q);
      vst2_u8(out + 2 * x, pair);
    };
    size_t x = 0;
    for (; x + kOutputStep <= pairs; x += kOutputStep) output_step(x);
    if (x < pairs) output_step(last_step(pairs, kOutputStep));
    add_fit_row(s, y, w1, -1);
  }
}

template <int kRadius>
void filter_strip(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                  ptrdiff_t dst_stride, const Scratch& s) {
  const Channel c{in.chroma, in.chroma_stride, in.guide, in.guide_stride};
  if (in.guide) {
    filter_channel<kRadius, 0, true>(c, params, in.rows, in.pairs, dst, dst_stride, s);
    filter_channel<kRadius, 1, true>(c, params, in.rows, in.pairs, dst, dst_stride, s);
  } else {
    filter_channel<kRadius, 0, false>(c, params, in.rows, in.pairs, dst, dst_stride, s);
    filter_channel<kRadius, 1, false>(c, params, in.rows, in.pairs, dst, dst_stride, s);
  }
}

}  // namespace

void guided_strip_NEON(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                       ptrdiff_t dst_stride, uint8_t* scratch) {
  if (in.pairs < kOutputStep) {
    guided_strip_C(in, params, dst, dst_stride, scratch);
    return;
  }
  const Scratch s = carve(scratch, in.rows, in.pairs);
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
