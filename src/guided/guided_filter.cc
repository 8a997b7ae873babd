// SPDX-License-Identifier: BSD-3-Clause
#include "guided/guided_filter.h"

#include <algorithm>
#include <cstring>

#include "cpu/best_enabled.h"

namespace uvd {
namespace {

// One channel's view of the padded strip: p and the guide I at output
// coordinates (y, x), which may reach kGuidedReach beyond the strip.
struct ChannelView {
  const uint8_t* chroma;
  ptrdiff_t chroma_stride;
  const uint8_t* guide;  // null: I is p
  ptrdiff_t guide_stride;
  int channel;

  int p(ptrdiff_t y, ptrdiff_t x) const { return chroma[y * chroma_stride + 2 * x + channel]; }
  int i(ptrdiff_t y, ptrdiff_t x) const { return guide ? guide[y * guide_stride + x] : p(y, x); }
};

// A least-squares fit q = a I + b of p over a window, from its sums; a in
// units of 2^-A, B = b N 2^A.
struct Fit {
  int32_t a, b;
};

// |a| is at most 2 (kGuidedAMax); `fits` says whether it needed no clamping.
Fit fit(int64_t variance, int64_t covariance, int shift, uint32_t eps_s, uint32_t s_i, uint32_t s_p,
        bool* fits = nullptr) {
  const auto vs = static_cast<uint32_t>(variance >> shift);
  const auto cs = static_cast<uint32_t>((covariance < 0 ? -covariance : covariance) >> shift);
  const uint32_t den = vs + eps_s;
  const uint32_t quotient = ((cs << kGuidedABits) + (den >> 1)) / den;
  if (fits) *fits = quotient <= static_cast<uint32_t>(kGuidedAMax);
  int32_t a = std::min<int32_t>(kGuidedAMax, static_cast<int32_t>(quotient));
  if (covariance < 0) a = -a;
  return {a, kGuidedAOne * static_cast<int32_t>(s_p) - a * static_cast<int32_t>(s_i)};
}

// The window's fit on the luma when the luma explains the chroma there
// (what it leaves unexplained is no more than noise: flat areas, and edges
// or shading both share) with a slope of at most 2, else on the chroma
// itself (flat areas, and detail of the chroma alone,
// such as an edge between colours of the same brightness). a_luma and
// a_self: the coefficients of the luma and of p; one of them is 0.
void fit_window(int n_samples, int shift, uint32_t eps_s, const uint32_t sums[5], bool has_luma,
                int32_t* a_luma, int32_t* a_self, int32_t* b) {
  const auto n = static_cast<int64_t>(n_samples);
  const uint32_t s_i = sums[0], s_p = sums[1];
  const int64_t var_p = n * sums[4] - int64_t{s_p} * s_p;
  if (has_luma) {
    const int64_t var_i = n * sums[2] - int64_t{s_i} * s_i;
    const int64_t cov = n * sums[3] - int64_t{s_i} * s_p;
    bool fits = false;
    const Fit f = fit(var_i, cov, shift, eps_s, s_i, s_p, &fits);
    // What the luma leaves unexplained, var(p) - a cov(I, p), in the scale
    // of Vs times 2^A: noise alone leaves about eps / 4 (eps = (2 sigma)^2).
    const int64_t vp = var_p >> shift, c = (cov < 0 ? -cov : cov) >> shift;
    const int64_t unexplained = (vp << kGuidedABits) - (f.a < 0 ? -f.a : f.a) * c;
    if (fits && 2 * unexplained <= (int64_t{eps_s} << kGuidedABits)) {
      *a_luma = f.a, *a_self = 0, *b = f.b;
      return;
    }
  }
  const Fit f = fit(var_p, var_p, shift, eps_s, s_p, s_p);
  *a_luma = 0, *a_self = f.a, *b = f.b;
}

// Running sums over a window of `n` entries of `len` columns: out[j] is the
// sum of in[j .. j + n - 1].
template <typename T>
void window_sums(const T* in, size_t len_out, int n, T* out) {
  T sum = 0;
  for (int k = 0; k < n; ++k) sum += in[k];
  out[0] = sum;
  for (size_t j = 1; j < len_out; ++j) {
    sum += in[j + n - 1] - in[j - 1];
    out[j] = sum;
  }
}

struct Scratch {
  uint32_t* col[kGuidedSums];  // column sums over the window's rows
  uint32_t* row[kGuidedSums];  // their window sums along the row
  int32_t* a_luma;             // stage one: the fit of every window, (rows + 2r) x (pairs + 2r)
  int32_t* a_self;
  int32_t* b;
  int32_t* col_fit[3];  // stage two: column sums of a_luma, a_self and B
  int32_t* sum_fit[3];  // and their window sums
};

Scratch carve(uint8_t* scratch, size_t rows, size_t pairs) {
  const size_t wide = pairs + kGuidedScratchPad;
  const size_t fits = (rows + kGuidedScratchPad) * wide;
  auto* p = reinterpret_cast<uint32_t*>(scratch);
  Scratch s{};
  for (int q = 0; q < kGuidedSums; ++q, p += wide) s.col[q] = p;
  for (int q = 0; q < kGuidedSums; ++q, p += wide) s.row[q] = p;
  auto* ip = reinterpret_cast<int32_t*>(p);
  s.a_luma = ip;
  s.a_self = ip + fits;
  s.b = ip + 2 * fits;
  ip += 3 * fits;
  for (int q = 0; q < 3; ++q, ip += wide) s.col_fit[q] = ip;
  for (int q = 0; q < 3; ++q, ip += wide) s.sum_fit[q] = ip;
  return s;
}

void filter_channel(const ChannelView& v, const GuidedParams& params, size_t rows, size_t pairs,
                    uint8_t* dst, ptrdiff_t dst_stride, const Scratch& s) {
  const int r = params.radius, n = 2 * r + 1, n_samples = n * n;
  const int shift = guided_variance_shift(n_samples);
  const auto rr = static_cast<ptrdiff_t>(r);
  const bool has_luma = v.guide != nullptr;
  // Stage one covers rows and pairs [-r, rows + r) x [-r, pairs + r); its
  // windows read [-2r, rows + 2r) x [-2r, pairs + 2r).
  const size_t w1 = pairs + 2 * r, h1 = rows + 2 * r, in_w = pairs + 4 * r;
  auto add_row = [&](ptrdiff_t y, bool add) {
    for (size_t k = 0; k < in_w; ++k) {
      const ptrdiff_t x = static_cast<ptrdiff_t>(k) - 2 * rr;
      const auto ii = static_cast<uint32_t>(v.i(y, x)), pp = static_cast<uint32_t>(v.p(y, x));
      const uint32_t q[kGuidedSums] = {ii, pp, ii * ii, ii * pp, pp * pp};
      for (int m = 0; m < kGuidedSums; ++m) s.col[m][k] += add ? q[m] : 0u - q[m];
    }
  };
  for (int m = 0; m < kGuidedSums; ++m) std::fill(s.col[m], s.col[m] + in_w, 0u);
  for (ptrdiff_t y = -2 * rr; y < 0; ++y) add_row(y, true);
  for (size_t i = 0; i < h1; ++i) {
    // Column sums over rows [i - 2r, i]: the windows of stage-one row i - r.
    const auto newest = static_cast<ptrdiff_t>(i);
    add_row(newest, true);
    for (int m = 0; m < kGuidedSums; ++m) window_sums(s.col[m], w1, n, s.row[m]);
    for (size_t j = 0; j < w1; ++j) {
      const uint32_t sums[kGuidedSums] = {s.row[0][j], s.row[1][j], s.row[2][j], s.row[3][j],
                                          s.row[4][j]};
      fit_window(n_samples, shift, params.eps_s, sums, has_luma, &s.a_luma[i * w1 + j],
                 &s.a_self[i * w1 + j], &s.b[i * w1 + j]);
    }
    add_row(newest - 2 * rr, false);
  }
  // Stage two: sums of the fits over the windows around each output sample.
  const int64_t d = int64_t{n_samples} * n_samples * kGuidedAOne;
  const int32_t* fits[3] = {s.a_luma, s.a_self, s.b};
  for (int q = 0; q < 3; ++q) std::fill(s.col_fit[q], s.col_fit[q] + w1, 0);
  auto add_fit_row = [&](size_t i, int sign) {
    for (int q = 0; q < 3; ++q) {
      for (size_t j = 0; j < w1; ++j) s.col_fit[q][j] += sign * fits[q][i * w1 + j];
    }
  };
  for (int k = 0; k < 2 * r; ++k) add_fit_row(static_cast<size_t>(k), +1);
  for (size_t y = 0; y < rows; ++y) {
    add_fit_row(y + 2 * r, +1);
    for (int q = 0; q < 3; ++q) window_sums(s.col_fit[q], pairs, n, s.sum_fit[q]);
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dst_stride + v.channel;
    for (size_t x = 0; x < pairs; ++x) {
      const auto yy = static_cast<ptrdiff_t>(y), xx = static_cast<ptrdiff_t>(x);
      const int32_t luma = has_luma ? v.i(yy, xx) : 0;
      const int32_t t =
          n_samples * (s.sum_fit[0][x] * luma + s.sum_fit[1][x] * v.p(yy, xx)) + s.sum_fit[2][x];
      const int64_t rounded = int64_t{t} + d / 2;
      const int32_t q =
          rounded < 0 ? 0
                      : static_cast<int32_t>((rounded >> kGuidedABits) / (n_samples * n_samples));
      out[2 * x] = static_cast<uint8_t>(std::min(q, 255));
    }
    add_fit_row(y, -1);
  }
}

}  // namespace

GuidedParams guided_params(uint32_t sigma_q4, bool correlated) {
  // eps = (k sigma)^2 with k = 2; Es = eps N^2 / 2^s, rounded, at least 1.
  constexpr uint64_t kEpsPerSigmaQ4 = 32;  // k = 2, in sixteenths
  GuidedParams p{};
  p.radius = correlated || sigma_q4 >= 8 * 16 ? 3 : sigma_q4 < 4 * 16 + 8 ? 1 : 2;
  const int n = 2 * p.radius + 1, n_samples = n * n;
  const int shift = guided_variance_shift(n_samples);
  const uint64_t k_sigma = kEpsPerSigmaQ4 * sigma_q4;  // k sigma in 1/256 levels
  const uint64_t eps_q16 = k_sigma * k_sigma;          // eps in 1/65536 levels^2
  const uint64_t scaled = eps_q16 * static_cast<uint64_t>(n_samples) * n_samples;
  const uint64_t eps_s = (scaled + (uint64_t{1} << (15 + shift))) >> (16 + shift);
  p.eps_s = static_cast<uint32_t>(std::clamp<uint64_t>(eps_s, 1, 1u << 20));
  return p;
}

size_t guided_scratch_bytes(size_t rows, size_t pairs) {
  const size_t wide = pairs + kGuidedScratchPad;
  const size_t fits = (rows + kGuidedScratchPad) * wide;
  return (2 * kGuidedSums * wide + 3 * fits + 6 * wide) * sizeof(uint32_t);
}

void guided_strip_C(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                    ptrdiff_t dst_stride, uint8_t* scratch) {
  const Scratch s = carve(scratch, in.rows, in.pairs);
  for (int channel = 0; channel < 2; ++channel) {
    const ChannelView v{in.chroma, in.chroma_stride, in.guide, in.guide_stride, channel};
    filter_channel(v, params, in.rows, in.pairs, dst, dst_stride, s);
  }
}

GuidedStripFn select_guided_strip() {
  return best_enabled<GuidedStripFn>(UVD_KERNEL_FAMILY(guided_strip));
}

}  // namespace uvd
