// SPDX-License-Identifier: BSD-3-Clause
#include "guided/guided_color.h"

#include <algorithm>
#include <cstring>

#include "cpu/best_enabled.h"

namespace uvd {
namespace {

// The guide and the chroma at output coordinates (y, x), which may reach
// kGuidedReach beyond the strip.
struct ColorView {
  const GuidedStrip& in;
  int y(ptrdiff_t row, ptrdiff_t x) const {
    return in.guide ? in.guide[row * in.guide_stride + x] : 0;
  }
  int c(ptrdiff_t row, ptrdiff_t x, int channel) const {
    return in.chroma[row * in.chroma_stride + 2 * x + channel];
  }
};

// Running sums over a window of `n` entries: out[j] = in[j] + ... + in[j + n - 1].
void window_sums(const int32_t* in, size_t len_out, int n, int32_t* out) {
  int32_t sum = 0;
  for (int k = 0; k < n; ++k) sum += in[k];
  out[0] = sum;
  for (size_t j = 1; j < len_out; ++j) {
    sum += in[j + n - 1] - in[j - 1];
    out[j] = sum;
  }
}

// |v| >> shift with v's sign: truncated toward 0.
int64_t shift_toward_zero(int64_t v, int shift) { return v < 0 ? -((-v) >> shift) : v >> shift; }

int bit_length(uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }

// round(2^A |x| / det), clamped to 2^A, from x and det both shifted so that
// det fills 31 bits; |x| <= 32 det (see guided_color.h).
struct Normalised {
  int shift;  // > 0: right, < 0: left
  uint64_t reciprocal;
};

Normalised normalise(uint64_t det) {
  const int shift = bit_length(det) - 31;
  const uint64_t d = shift >= 0 ? det >> shift : det << -shift;
  return {shift, exact_reciprocal(static_cast<uint32_t>(d))};
}

// The reciprocal carries 52 fractional bits; the slope keeps A of them.
constexpr int kReciprocalBits = 52;
constexpr uint64_t kSlopeRounding = uint64_t{1} << (kReciprocalBits - kGuidedABits - 1);

int32_t scaled_ratio(int64_t x, const Normalised& n) {
  const uint64_t m = static_cast<uint64_t>(x < 0 ? -x : x);
  const uint64_t shifted = n.shift >= 0 ? m >> n.shift : m << -n.shift;
  const uint64_t q = (shifted * n.reciprocal + kSlopeRounding) >> (kReciprocalBits - kGuidedABits);
  const auto clamped = static_cast<int32_t>(std::min<uint64_t>(q, kGuidedAOne));
  return x < 0 ? -clamped : clamped;
}

// One window's fit from its sums.
void fit_window(const int32_t sums[kColorSums], int n_samples, int shift, int64_t eps,
                int32_t fit[kColorFits]) {
  const int64_t n = n_samples;
  const int64_t sy = sums[0], su = sums[1], sv = sums[2];
  auto cov = [&](int64_t s_jk, int64_t s_j, int64_t s_k) {
    return shift_toward_zero(n * s_jk - s_j * s_k, shift);
  };
  const int64_t m00 = cov(sums[3], sy, sy) + color_luma_eps(static_cast<int32_t>(eps)),
                m01 = cov(sums[4], sy, su), m02 = cov(sums[5], sy, sv),
                m11 = cov(sums[6], su, su) + eps, m12 = cov(sums[7], su, sv),
                m22 = cov(sums[8], sv, sv) + eps;
  // Cofactors of the symmetric M; the first row's are only needed for det.
  const int64_t c00 = m11 * m22 - m12 * m12, c01 = m02 * m12 - m01 * m22,
                c02 = m01 * m12 - m02 * m11, c11 = m00 * m22 - m02 * m02,
                c12 = m01 * m02 - m00 * m12, c22 = m00 * m11 - m01 * m01;
  const int64_t det = m00 * c00 + m01 * c01 + m02 * c02;
  const Normalised norm = normalise(static_cast<uint64_t>(det));
  // The slopes, the chroma columns of 1 - eps M^-1: off the diagonal
  // -eps adj / det, on it 1 minus that.
  const int32_t a_yu = -scaled_ratio(eps * c01, norm), a_yv = -scaled_ratio(eps * c02, norm);
  const int32_t a_uu = kGuidedAOne - scaled_ratio(eps * c11, norm);
  const int32_t a_uv = -scaled_ratio(eps * c12, norm);
  const int32_t a_vv = kGuidedAOne - scaled_ratio(eps * c22, norm);
  fit[kFitYU] = a_yu, fit[kFitYV] = a_yv, fit[kFitUU] = a_uu, fit[kFitUV] = a_uv;
  fit[kFitVV] = a_vv;
  const auto y = static_cast<int32_t>(sy), u = static_cast<int32_t>(su),
             v = static_cast<int32_t>(sv);
  fit[kFitBU] = kGuidedAOne * u - (a_yu * y + a_uu * u + a_uv * v);
  fit[kFitBV] = kGuidedAOne * v - (a_yv * y + a_uv * u + a_vv * v);
}

// Adds (sign +1) or takes away (-1) input row y's quantities from the
// column sums; column k holds pair k - 2r.
void add_row(const ColorView& v, ptrdiff_t y, size_t in_w, int r, int sign, const ColorScratch& s) {
  for (size_t k = 0; k < in_w; ++k) {
    const ptrdiff_t x = static_cast<ptrdiff_t>(k) - 2 * r;
    const int32_t g = v.y(y, x), u = v.c(y, x, 0), w = v.c(y, x, 1);
    const int32_t q[kColorSums] = {g, u, w, g * g, g * u, g * w, u * u, u * w, w * w};
    for (int m = 0; m < kColorSums; ++m) s.col[m][k] += sign * q[m];
  }
}

// Output sample of one channel: T = N (sum a) . I + sum B, rounded.
uint8_t output_sample(int64_t n_samples, int64_t a_y, int64_t a_u, int64_t a_v, int64_t b,
                      int64_t y, int64_t u, int64_t v) {
  const int64_t d = n_samples * n_samples * kGuidedAOne;
  const int64_t t = n_samples * (a_y * y + a_u * u + a_v * v) + b + d / 2;
  return static_cast<uint8_t>(t < 0 ? 0 : std::min<int64_t>(255, t / d));
}

}  // namespace

GuidedParams guided_color_params(uint32_t sigma_q4, bool correlated) {
  // eps = (k sigma)^2 with k = 2 + sigma / 8, at most 3.5: stronger noise
  // is smoothed relatively harder, and the cap keeps the edges the three
  // channels show; Es = eps N^2 / 2^s, rounded, within its bounds. Radius 3
  // but for weak white noise.
  GuidedParams p{};
  p.radius = correlated || sigma_q4 >= 5 * 16 ? 3 : 2;
  const int n = 2 * p.radius + 1, n_samples = n * n;
  const int shift = color_variance_shift(n_samples);
  const uint64_t s = sigma_q4;
  const uint64_t k_sigma = std::min(32 * s + s * s / 8, 56 * s);  // k sigma in 1/256 levels
  const uint64_t eps_q16 = k_sigma * k_sigma;                     // eps in 1/65536 levels^2
  const uint64_t scaled = eps_q16 * static_cast<uint64_t>(n_samples) * n_samples;
  const uint64_t eps_s = (scaled + (uint64_t{1} << (15 + shift))) >> (16 + shift);
  p.eps_s = static_cast<uint32_t>(std::clamp<uint64_t>(eps_s, kColorMinEps, kColorMaxEps));
  return p;
}

size_t guided_color_scratch_bytes(size_t /*rows*/, size_t pairs) {
  return (2 * kColorSums + kColorFitRing * kColorFits + 2 * kColorFits) *
         (pairs + kGuidedScratchPad) * sizeof(int32_t);
}

ColorScratch carve_color_scratch(uint8_t* scratch, size_t pairs) {
  ColorScratch s{};
  s.wide = pairs + kGuidedScratchPad;
  auto* p = reinterpret_cast<int32_t*>(scratch);
  for (auto& c : s.col) c = p, p += s.wide;
  for (auto& r : s.row) r = p, p += s.wide;
  for (auto& r : s.ring) r = p, p += kColorFitRing * s.wide;
  for (auto& c : s.col_fit) c = p, p += s.wide;
  for (auto& c : s.sum_fit) c = p, p += s.wide;
  return s;
}

// 2^52 / d lies in (2^21, 2^22]; its double is within 2^-31 of it (half a
// unit in the last of 53 bits), and a quotient by d < 2^31 that is not a
// whole number is more than 1 / d > 2^-31 from one, so the rounding never
// crosses a whole number: truncating the double gives the floor.
uint64_t exact_reciprocal(uint32_t d) {
  return static_cast<uint64_t>(static_cast<int64_t>(
      static_cast<double>(uint64_t{1} << kReciprocalBits) / static_cast<double>(d)));
}

void color_fit_windows(const int32_t* const sums[kColorSums], size_t count,
                       const GuidedParams& params, int32_t* const fits[kColorFits]) {
  const int n = 2 * params.radius + 1, n_samples = n * n;
  const int shift = color_variance_shift(n_samples);
  for (size_t j = 0; j < count; ++j) {
    int32_t window[kColorSums], fit[kColorFits];
    for (int m = 0; m < kColorSums; ++m) window[m] = sums[m][j];
    fit_window(window, n_samples, shift, params.eps_s, fit);
    for (int q = 0; q < kColorFits; ++q) fits[q][j] = fit[q];
  }
}

// Stage one fits the windows around rows [-r, rows + r) and pairs
// [-r, pairs + r), reading [-2r, rows + 2r) x [-2r, pairs + 2r); stage two
// sums them over the 2r + 1 rows of windows around each output row, as
// soon as the last of them is fitted.
void guided_color_strip_C(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                          ptrdiff_t dst_stride, uint8_t* scratch) {
  const ColorScratch s = carve_color_scratch(scratch, in.pairs);
  const ColorView v{in};
  const int r = params.radius, n = 2 * r + 1, n_samples = n * n;
  const size_t w1 = in.pairs + 2 * r, h1 = in.rows + 2 * r, in_w = in.pairs + 4 * r;
  for (int32_t* c : s.col) std::fill(c, c + in_w, 0);
  for (int32_t* c : s.col_fit) std::fill(c, c + w1, 0);
  for (ptrdiff_t y = -2 * r; y < 0; ++y) add_row(v, y, in_w, r, +1, s);
  for (size_t i = 0; i < h1; ++i) {
    // Column sums over rows [i - 2r, i]: the windows of stage-one row i - r.
    const auto newest = static_cast<ptrdiff_t>(i);
    add_row(v, newest, in_w, r, +1, s);
    for (int m = 0; m < kColorSums; ++m) window_sums(s.col[m], w1, n, s.row[m]);
    int32_t* fit_row[kColorFits];
    for (int q = 0; q < kColorFits; ++q) fit_row[q] = s.ring_row(q, i, r);
    color_fit_windows(s.row, w1, params, fit_row);
    add_row(v, newest - 2 * r, in_w, r, -1, s);
    for (int q = 0; q < kColorFits; ++q) {
      for (size_t j = 0; j < w1; ++j) s.col_fit[q][j] += fit_row[q][j];
    }
    if (i < static_cast<size_t>(2 * r)) continue;
    // The fits of stage-one rows [i - 2r, i] are those around output row y.
    const size_t y = i - 2 * r;
    for (int q = 0; q < kColorFits; ++q) window_sums(s.col_fit[q], in.pairs, n, s.sum_fit[q]);
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dst_stride;
    for (size_t x = 0; x < in.pairs; ++x) {
      const auto yy = static_cast<ptrdiff_t>(y), xx = static_cast<ptrdiff_t>(x);
      const int64_t g = v.y(yy, xx), u = v.c(yy, xx, 0), w = v.c(yy, xx, 1);
      const int32_t* const* f = s.sum_fit;
      out[2 * x] =
          output_sample(n_samples, f[kFitYU][x], f[kFitUU][x], f[kFitUV][x], f[kFitBU][x], g, u, w);
      out[2 * x + 1] =
          output_sample(n_samples, f[kFitYV][x], f[kFitUV][x], f[kFitVV][x], f[kFitBV][x], g, u, w);
    }
    for (int q = 0; q < kColorFits; ++q) {
      const int32_t* oldest = s.ring_row(q, y, r);
      for (size_t j = 0; j < w1; ++j) s.col_fit[q][j] -= oldest[j];
    }
  }
}

GuidedStripFn select_guided_color_strip() {
  return best_enabled<GuidedStripFn>(UVD_KERNEL_FAMILY(guided_color_strip));
}

}  // namespace uvd
