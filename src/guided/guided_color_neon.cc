// NEON colour-guided strip: the reference's column sums eight columns a
// step, its window sums and sums of the fits four, its output eight pairs,
// each row's last few columns as the reference does them; the per-window
// solve is the shared color_fit_windows. The quotients by N^2 go through
// divide_u32, exact below 2^24 like the reference's integer division.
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
  const size_t in_w = in.pairs + 4 * kRadius;
  const uint8_t* c_row = in.chroma + y * in.chroma_stride - 2 * 2 * kRadius;
  const uint8_t* g_row = kLuma ? in.guide + y * in.guide_stride - 2 * kRadius : nullptr;
  size_t k = 0;
  for (; k + kColumnStep <= in_w; k += kColumnStep) {
    const uint8x8x2_t uv = vld2_u8(c_row + 2 * k);
    const uint8x8_t u = uv.val[0], v = uv.val[1];
    const uint8x8_t g = kLuma ? vld1_u8(g_row + k) : vdup_n_u8(0);
    const uint16x8_t q[kColorSums] = {vmovl_u8(g),    vmovl_u8(u),    vmovl_u8(v),
                                      vmull_u8(g, g), vmull_u8(g, u), vmull_u8(g, v),
                                      vmull_u8(u, u), vmull_u8(u, v), vmull_u8(v, v)};
    for (int m = 0; m < kColorSums; ++m) {
      if (!kLuma && (m == 0 || m == 3 || m == 4 || m == 5)) continue;  // stay 0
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
  for (; k < in_w; ++k) {
    const int32_t g = kLuma ? g_row[k] : 0, u = c_row[2 * k], v = c_row[2 * k + 1];
    const int32_t q[kColorSums] = {g, u, v, g * g, g * u, g * v, u * u, u * v, v * v};
    for (int m = 0; m < kColorSums; ++m) s.col[m][k] += sign * q[m];
  }
}

// out[j] = in[j] + ... + in[j + kSide - 1] for j in [0, len).
template <int kSide>
void window_sums(const int32_t* in, size_t len, int32_t* out) {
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
// end value fits 32 bits (see guided_color.h), so both agree.
template <int kRadius>
uint32x4_t output_lanes(const int32_t* const f[3], const int32_t* b, size_t x, int32x4_t g,
                        int32x4_t u, int32x4_t v) {
  constexpr int kN = (2 * kRadius + 1) * (2 * kRadius + 1);
  constexpr int32_t kD = kN * kN * kGuidedAOne;
  int32x4_t weighted = vmulq_s32(vld1q_s32(f[0] + x), g);
  weighted = vmlaq_s32(weighted, vld1q_s32(f[1] + x), u);
  weighted = vmlaq_s32(weighted, vld1q_s32(f[2] + x), v);
  const int32x4_t t = vmlaq_s32(vld1q_s32(b + x), weighted, vdupq_n_s32(kN));
  const int32x4_t rounded = vshrq_n_s32(vaddq_s32(t, vdupq_n_s32(kD / 2)), kGuidedABits);
  const uint32x4_t q =
      divide_u32(vreinterpretq_u32_s32(vmaxq_s32(rounded, vdupq_n_s32(0))), vdupq_n_u32(kN * kN));
  return vminq_u32(q, vdupq_n_u32(255));
}

uint8x8_t narrow(uint32x4_t lo, uint32x4_t hi) {
  return vmovn_u16(vcombine_u16(vmovn_u32(lo), vmovn_u32(hi)));
}

int32x4_t widen_lo(uint8x8_t v) {
  return vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(vmovl_u8(v))));
}
int32x4_t widen_hi(uint8x8_t v) {
  return vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(vmovl_u8(v))));
}

uint8_t output_sample(int64_t n_samples, int64_t a_y, int64_t a_u, int64_t a_v, int64_t b,
                      int64_t y, int64_t u, int64_t v) {
  const int64_t d = n_samples * n_samples * kGuidedAOne;
  const int64_t t = n_samples * (a_y * y + a_u * u + a_v * v) + b + d / 2;
  return static_cast<uint8_t>(t < 0 ? 0 : std::min<int64_t>(255, t / d));
}

template <int kRadius, bool kLuma>
void output_row(const GuidedStrip& in, size_t y, uint8_t* out, const ColorScratch& s) {
  const int32_t* const* f = s.sum_fit;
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
  for (; x < in.pairs; ++x) {
    const int64_t g = kLuma ? g_row[x] : 0, u = c_row[2 * x], v = c_row[2 * x + 1];
    out[2 * x] = output_sample(kN, f[kFitYU][x], f[kFitUU][x], f[kFitUV][x], f[kFitBU][x], g, u, v);
    out[2 * x + 1] =
        output_sample(kN, f[kFitYV][x], f[kFitUV][x], f[kFitVV][x], f[kFitBV][x], g, u, v);
  }
}

template <int kRadius, bool kLuma>
void color_strip(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                 ptrdiff_t dst_stride, const ColorScratch& s) {
  constexpr int kSide = 2 * kRadius + 1;
  const size_t w1 = in.pairs + 2 * kRadius, h1 = in.rows + 2 * kRadius;
  for (int32_t* c : s.col) std::fill(c, c + w1 + 2 * kRadius, 0);
  for (int32_t* c : s.col_fit) std::fill(c, c + w1, 0);
  for (ptrdiff_t y = -2 * kRadius; y < 0; ++y) add_row<kRadius, kLuma>(in, y, +1, s);
  for (size_t i = 0; i < h1; ++i) {
    const auto newest = static_cast<ptrdiff_t>(i);
    add_row<kRadius, kLuma>(in, newest, +1, s);
    for (int m = 0; m < kColorSums; ++m) window_sums<kSide>(s.col[m], w1, s.row[m]);
    int32_t* fit_row[kColorFits];
    for (int q = 0; q < kColorFits; ++q) fit_row[q] = s.ring_row(q, i, kRadius);
    color_fit_windows(s.row, w1, params, fit_row);
    add_row<kRadius, kLuma>(in, newest - 2 * kRadius, -1, s);
    for (int q = 0; q < kColorFits; ++q) accumulate(s.col_fit[q], fit_row[q], w1, +1);
    if (i < 2 * static_cast<size_t>(kRadius)) continue;
    const size_t y = i - 2 * kRadius;
    for (int q = 0; q < kColorFits; ++q) window_sums<kSide>(s.col_fit[q], in.pairs, s.sum_fit[q]);
    output_row<kRadius, kLuma>(in, y, dst + static_cast<ptrdiff_t>(y) * dst_stride, s);
    for (int q = 0; q < kColorFits; ++q) {
      accumulate(s.col_fit[q], s.ring_row(q, y, kRadius), w1, -1);
    }
  }
}

template <int kRadius>
void color_strip_radius(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                        ptrdiff_t dst_stride, const ColorScratch& s) {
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
