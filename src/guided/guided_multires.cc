// SPDX-License-Identifier: BSD-3-Clause
#include "guided/guided_multires.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "cpu/best_enabled.h"
#include "guided/guided_multires_stages.h"

namespace uvd {
namespace {

// Centre of band 0, in luma levels: the table is linear between centres.
constexpr int kFirstBandCentre = kLumaPerNoiseBand / 2;

// The model's sigma at a luma level, in 1/512 levels (sixteenths times the
// 32 steps between band centres).
uint64_t sigma_q9_at(const NoiseModel& noise, int luma) {
  const int below = std::clamp((luma - kFirstBandCentre) / kLumaPerNoiseBand, 0, kNoiseBands - 1);
  const int above = std::min(below + 1, kNoiseBands - 1);
  const int offset =
      std::clamp(luma - kFirstBandCentre - below * kLumaPerNoiseBand, 0, kLumaPerNoiseBand);
  return uint64_t{noise.sigma_q4[below]} * (kLumaPerNoiseBand - offset) +
         uint64_t{noise.sigma_q4[above]} * offset;
}

// Es for noise of sigma_q9 / 512 levels at full resolution: the noise of
// the coarse sums (4 sigma ratio / 256), times k, kept in 2^-12 units of a
// coarse sum; squared, times N^2 and shifted by t, rounded, within bounds.
uint32_t scaled_eps(uint32_t k_q4, uint64_t sigma_q9, uint32_t coarse_ratio_q8, int n_samples) {
  // k sigma_c4 = kq sigma_q9 ratio / (16 512 64) in 2^-19 units, below 2^30.
  const uint64_t k_sigma_19 = uint64_t{k_q4} * sigma_q9 * coarse_ratio_q8;
  const uint64_t k_sigma_12 = (k_sigma_19 + (1u << 6)) >> 7;  // below 2^23
  const uint64_t eps_24 = k_sigma_12 * k_sigma_12;            // 2^-24 units, below 2^46
  const int shift = multires_variance_shift(n_samples);
  const uint64_t scaled = eps_24 * static_cast<uint64_t>(n_samples) * n_samples;  // below 2^56
  const uint64_t eps_s = (scaled + (uint64_t{1} << (23 + shift))) >> (24 + shift);
  return static_cast<uint32_t>(std::clamp<uint64_t>(eps_s, kMultiresMinEps, kMultiresMaxEps));
}

int32_t abs32(int32_t v) { return v < 0 ? -v : v; }

// A least-squares fit from its V (or the window's variance of p) and C;
// `fits` says whether the quotient needed no clamping.
struct Fit {
  int32_t a, b;
  bool fits;
};
Fit fit(int32_t variance, int32_t covariance, int shift, uint32_t eps_s, int32_t s_i, int32_t s_p) {
  const auto vs = static_cast<uint32_t>(variance) >> shift;
  const auto cs = static_cast<uint32_t>(abs32(covariance)) >> shift;
  const uint32_t den = vs + eps_s;
  const uint32_t quotient = ((cs << kMultiresABits) + (den >> 1)) / den;
  int32_t a = std::min<int32_t>(kMultiresAMax, static_cast<int32_t>(quotient));
  if (covariance < 0) a = -a;
  return {a, kMultiresAOne * s_p - a * s_i, quotient <= static_cast<uint32_t>(kMultiresAMax)};
}

// Window sums of the coarse planes: I, p, I^2, I p, p^2.
struct WindowSums {
  int32_t s_i, s_p, s_ii, s_ip, s_pp;
};

// The window's fit on the luma where the luma explains the chroma (what it
// leaves unexplained is no more than the noise would) with a slope of at
// most 2, else on the chroma itself; one of a_luma and a_self is 0.
// eps_factor: the window's multires_eps_factor (256: unscaled).
void fit_window(const WindowSums& s, const MultiresGeometry& g, const MultiresParams& params,
                bool has_luma, uint32_t eps_factor, int32_t* a_luma, int32_t* a_self, int32_t* b) {
  const int32_t n = g.samples;
  const int32_t var_p = n * s.s_pp - s.s_p * s.s_p;
  if (has_luma) {
    const int32_t index = (s.s_i * multires_luma_index_multiplier(n)) >> 16;
    const uint32_t eps_s = multires_scaled_eps(params.eps_by_luma[index], eps_factor);
    const int32_t var_i = n * s.s_ii - s.s_i * s.s_i;
    const int32_t cov = n * s.s_ip - s.s_i * s.s_p;
    const Fit f = fit(var_i, cov, g.shift, eps_s, s.s_i, s.s_p);
    // What the luma leaves unexplained, var(p) - a cov(I, p), in the scale
    // of Vs times 2^A.
    const int32_t vp = static_cast<int32_t>(static_cast<uint32_t>(var_p) >> g.shift);
    const int32_t cs = static_cast<int32_t>(static_cast<uint32_t>(abs32(cov)) >> g.shift);
    const int32_t unexplained = (vp << kMultiresABits) - abs32(f.a) * cs;
    if (f.fits &&
        kMultiresUnexplainedPerEps * unexplained <= static_cast<int32_t>(eps_s << kMultiresABits)) {
      *a_luma = f.a, *a_self = 0, *b = f.b;
      return;
    }
    const Fit self = fit(var_p, var_p, g.shift, multires_self_eps(eps_s), s.s_p, s.s_p);
    *a_luma = 0, *a_self = self.a, *b = self.b;
    return;
  }
  const Fit self = fit(var_p, var_p, g.shift,
                       multires_scaled_eps(params.eps_without_luma, eps_factor), s.s_p, s.s_p);
  *a_luma = 0, *a_self = self.a, *b = self.b;
}

// out[j] = sum of in[j .. j + n - 1] for j < len.
void row_window_sums(const int32_t* in, size_t len, int n, int32_t* out) {
  for (size_t j = 0; j < len; ++j) {
    int32_t sum = 0;
    for (int k = 0; k < n; ++k) sum += in[j + static_cast<size_t>(k)];
    out[j] = sum;
  }
}

// out[j] = sum over rows 0 .. n - 1 of plane[row * stride + j], for j < len.
void column_sums(const int32_t* plane, size_t stride, size_t len, int n, int32_t* out) {
  std::fill(out, out + len, 0);
  for (int k = 0; k < n; ++k) {
    const int32_t* row = plane + static_cast<size_t>(k) * stride;
    for (size_t j = 0; j < len; ++j) out[j] += row[j];
  }
}

// The products the fits sum, per coarse sample.
int32_t product_ii(const int32_t* i, const int32_t*, size_t j) { return i[j] * i[j]; }
int32_t product_ip(const int32_t* i, const int32_t* p, size_t j) { return i[j] * p[j]; }
int32_t product_pp(const int32_t*, const int32_t* p, size_t j) { return p[j] * p[j]; }

// Column sums of a product of two coarse planes over n rows.
template <typename Product>
void product_column_sums(const int32_t* i_plane, const int32_t* p_plane, size_t stride, size_t len,
                         int n, Product product, int32_t* out) {
  std::fill(out, out + len, 0);
  for (int k = 0; k < n; ++k) {
    const size_t row = static_cast<size_t>(k) * stride;
    for (size_t j = 0; j < len; ++j) out[j] += product(i_plane + row, p_plane + row, j);
  }
}

size_t plane_stride(size_t cols) { return cols + kMultiresPlaneSlack; }

// i held within [0, n).
size_t held_index(ptrdiff_t i, size_t n) {
  return i < 0 ? 0 : static_cast<size_t>(i) >= n ? n - 1 : static_cast<size_t>(i);
}

// Blocks of a strip for the largest radius: what carve sizes the planes by.
size_t coef_rows_bound(size_t rows) { return rows / 2 + 3; }
size_t coef_cols_bound(size_t pairs) { return (pairs + 1) / 2 + 2; }

}  // namespace

// d^P with d <= 128 must fit in 64 bits, and the rounding needs a shift.
static_assert(kMultiresRatioTrustPower >= 2 && 7 * kMultiresRatioTrustPower < 64);

uint32_t multires_assumed_coarse_ratio(uint32_t measured_q8) {
  const uint32_t r = std::clamp(measured_q8, kWhiteNoiseCoarseRatioQ8, kMaxCoarseRatioQ8);
  // 128 + 128 f^P for f = (r - 128) / 128, in integers: d^P / 128^(P - 1).
  const uint64_t d = r - kWhiteNoiseCoarseRatioQ8;
  uint64_t power = 1;
  for (int i = 0; i < kMultiresRatioTrustPower; ++i) power *= d;
  constexpr int kShift = 7 * (kMultiresRatioTrustPower - 1);
  return kWhiteNoiseCoarseRatioQ8 +
         static_cast<uint32_t>((power + (uint64_t{1} << (kShift - 1))) >> kShift);
}

NoiseModel multires_capped_bands(const NoiseModel& measured) {
  uint32_t sorted[kNoiseBands];
  std::copy(std::begin(measured.sigma_q4), std::end(measured.sigma_q4), sorted);
  std::sort(sorted, sorted + kNoiseBands);
  const uint64_t median = (uint64_t{sorted[kNoiseBands / 2 - 1]} + sorted[kNoiseBands / 2] + 1) / 2;
  const uint64_t cap = (median * kMultiresBandCapPerMedianQ2 + 2) / 4;
  NoiseModel capped = measured;
  for (uint32_t& s : capped.sigma_q4) s = static_cast<uint32_t>(std::min<uint64_t>(s, cap));
  return capped;
}

MultiresGeometry multires_geometry(size_t rows, size_t pairs, int radius, bool odd_first_row) {
  MultiresGeometry g{};
  g.radius = radius;
  g.side = 2 * radius + 1;
  g.samples = g.side * g.side;
  g.shift = multires_variance_shift(g.samples);
  g.row_phase = odd_first_row ? 1 : 0;
  const size_t last_block_row = (rows - 1 + static_cast<size_t>(g.row_phase)) / 2;
  const size_t last_block_col = (pairs - 1) / 2;
  g.coef_rows = last_block_row + 3;
  g.coef_cols = last_block_col + 3;
  const auto r2 = static_cast<size_t>(2 * radius);
  g.fit_rows = g.coef_rows + r2;
  g.fit_cols = g.coef_cols + r2;
  g.coarse_rows = g.fit_rows + r2;
  g.coarse_cols = g.fit_cols + r2;
  // Every stride is that of the largest radius, as carve sized them.
  const auto max2 = static_cast<size_t>(2 * kMultiresMaxRadius);
  const size_t coef_cols = coef_cols_bound(pairs);
  g.coef_stride = plane_stride(coef_cols);
  g.fit_stride = plane_stride(coef_cols + max2);
  g.coarse_stride = plane_stride(coef_cols + 2 * max2);
  return g;
}

MultiresPlanes carve_multires_planes(uint8_t* scratch, size_t rows, size_t pairs) {
  const MultiresGeometry g = multires_geometry(rows, pairs, kMultiresMaxRadius, false);
  const auto max2 = static_cast<size_t>(2 * kMultiresMaxRadius);
  const size_t coef_rows = coef_rows_bound(rows);
  auto* p = reinterpret_cast<int32_t*>(scratch);
  MultiresPlanes planes{};
  auto take = [&p](size_t entries) {
    int32_t* at = p;
    p += entries;
    return at;
  };
  planes.coarse_guide = take((coef_rows + 2 * max2) * g.coarse_stride);
  planes.coarse_p = take((coef_rows + 2 * max2) * g.coarse_stride);
  for (int32_t*& f : planes.fit) f = take((coef_rows + max2) * g.fit_stride);
  for (int32_t*& c : planes.coef) c = take(coef_rows * g.coef_stride);
  for (int32_t*& c : planes.second_coef) c = take(coef_rows * g.coef_stride);
  for (int32_t*& r : planes.rows) r = take(g.coarse_stride);
  return planes;
}

size_t guided_multires_scratch_bytes(size_t rows, size_t pairs) {
  const MultiresGeometry g = multires_geometry(rows, pairs, kMultiresMaxRadius, false);
  const auto max2 = static_cast<size_t>(2 * kMultiresMaxRadius);
  const size_t coef_rows = coef_rows_bound(rows);
  const size_t entries = 2 * (coef_rows + 2 * max2) * g.coarse_stride +
                         3 * (coef_rows + max2) * g.fit_stride + 6 * coef_rows * g.coef_stride +
                         8 * g.coarse_stride;
  return entries * sizeof(int32_t);
}

void multires_coarse_sums_C(const MultiresChannel& v, const MultiresGeometry& g,
                            const MultiresPlanes& planes) {
  // Coarse row 0 is block -1 - 2R: frame rows from 2 (-1 - 2R) - phase.
  const ptrdiff_t first_block = -1 - 2 * g.radius;
  for (size_t k = 0; k < g.coarse_rows; ++k) {
    const ptrdiff_t y = 2 * (first_block + static_cast<ptrdiff_t>(k)) - g.row_phase;
    const uint8_t* c0 = v.chroma + y * v.chroma_stride + v.channel;
    const uint8_t* c1 = c0 + v.chroma_stride;
    int32_t* out_p = planes.coarse_p + k * g.coarse_stride;
    int32_t* out_i = planes.coarse_guide + k * g.coarse_stride;
    for (size_t c = 0; c < g.coarse_cols; ++c) {
      const ptrdiff_t x = 2 * (first_block + static_cast<ptrdiff_t>(c));
      out_p[c] = c0[2 * x] + c0[2 * x + 2] + c1[2 * x] + c1[2 * x + 2];
      if (v.guide != nullptr) {
        const uint8_t* g0 = v.guide + y * v.guide_stride;
        const uint8_t* g1 = g0 + v.guide_stride;
        out_i[c] = g0[x] + g0[x + 1] + g1[x] + g1[x + 1];
      }
    }
  }
}

void multires_eps_factor_row(const MultiresGeometry& g, const MultiresEpsScale& scale,
                             size_t first_block_row, size_t kf, int32_t* out) {
  const size_t cols = g.fit_cols + kMultiresPlaneSlack;
  if (scale.scale == nullptr) {
    std::fill(out, out + cols, static_cast<int32_t>(multires_eps_factor(255)));
    return;
  }
  // Fit row kf and column j are centred on block kf - 1 - R (and j - 1 - R)
  // of the strip.
  const ptrdiff_t centre = -1 - g.radius;
  const uint8_t* row =
      scale.scale + static_cast<ptrdiff_t>(held_index(
                        static_cast<ptrdiff_t>(first_block_row + kf) + centre, scale.rows)) *
                        scale.stride;
  // The columns whose block lies in the plane, then those held at its ends.
  const auto lead = static_cast<size_t>(-centre);
  const size_t inside_end = std::min(cols, lead + scale.cols);
  for (size_t j = lead; j < inside_end; ++j) {
    out[j] = static_cast<int32_t>(multires_eps_factor(row[j - lead]));
  }
  for (size_t j = 0; j < std::min(lead, cols); ++j) {
    out[j] = static_cast<int32_t>(multires_eps_factor(row[0]));
  }
  for (size_t j = inside_end; j < cols; ++j) {
    out[j] = static_cast<int32_t>(multires_eps_factor(row[scale.cols - 1]));
  }
}

void multires_fits_C(const MultiresGeometry& g, const MultiresParams& params, bool has_luma,
                     const MultiresPlanes& planes, size_t first_block_row) {
  int32_t* const* t = planes.rows;
  const size_t len = g.coarse_cols;
  for (size_t kf = 0; kf < g.fit_rows; ++kf) {
    const int32_t* i_plane = planes.coarse_guide + kf * g.coarse_stride;
    const int32_t* p_plane = planes.coarse_p + kf * g.coarse_stride;
    // Column sums over the window's rows, then along the row: t[5 + m].
    column_sums(p_plane, g.coarse_stride, len, g.side, t[0]);
    product_column_sums(i_plane, p_plane, g.coarse_stride, len, g.side, product_pp, t[1]);
    row_window_sums(t[0], g.fit_cols, g.side, t[5]);
    row_window_sums(t[1], g.fit_cols, g.side, t[6]);
    if (has_luma) {
      column_sums(i_plane, g.coarse_stride, len, g.side, t[2]);
      product_column_sums(i_plane, p_plane, g.coarse_stride, len, g.side, product_ii, t[3]);
      product_column_sums(i_plane, p_plane, g.coarse_stride, len, g.side, product_ip, t[4]);
      row_window_sums(t[2], g.fit_cols, g.side, t[0]);
      row_window_sums(t[3], g.fit_cols, g.side, t[1]);
      row_window_sums(t[4], g.fit_cols, g.side, t[2]);
    }
    int32_t* a_luma = planes.fit[0] + kf * g.fit_stride;
    int32_t* a_self = planes.fit[1] + kf * g.fit_stride;
    int32_t* b = planes.fit[2] + kf * g.fit_stride;
    multires_eps_factor_row(g, params.eps_scale, first_block_row, kf, t[7]);
    for (size_t j = 0; j < g.fit_cols; ++j) {
      WindowSums s{0, t[5][j], 0, 0, t[6][j]};
      if (has_luma) s.s_i = t[0][j], s.s_ii = t[1][j], s.s_ip = t[2][j];
      fit_window(s, g, params, has_luma, static_cast<uint32_t>(t[7][j]), &a_luma[j], &a_self[j],
                 &b[j]);
    }
  }
}

void multires_coefficients_C(const MultiresGeometry& g, const MultiresPlanes& planes) {
  const int32_t a_multiplier = multires_a_multiplier(g.samples);
  const int64_t b_multiplier = multires_b_multiplier(g.samples);
  int32_t* const* t = planes.rows;
  for (size_t k = 0; k < g.coef_rows; ++k) {
    for (int q = 0; q < 3; ++q) {
      column_sums(planes.fit[q] + k * g.fit_stride, g.fit_stride, g.fit_cols, g.side, t[q]);
      row_window_sums(t[q], g.coef_cols, g.side, t[3 + q]);
    }
    int32_t* ca_luma = planes.coef[0] + k * g.coef_stride;
    int32_t* ca_self = planes.coef[1] + k * g.coef_stride;
    int32_t* cb = planes.coef[2] + k * g.coef_stride;
    for (size_t j = 0; j < g.coef_cols; ++j) {
      ca_luma[j] = multires_normalise_a(t[3][j], a_multiplier);
      ca_self[j] = multires_normalise_a(t[4][j], a_multiplier);
      cb[j] = multires_normalise_b(t[5][j], b_multiplier);
    }
  }
}

void multires_output_C(const MultiresChannel& v, const MultiresGeometry& g, size_t rows,
                       size_t pairs, const MultiresPlanes& planes, uint8_t* dst,
                       ptrdiff_t dst_stride) {
  for (size_t y = 0; y < rows; ++y) {
    for (size_t x = 0; x < pairs; ++x) multires_output_sample(v, g, planes, y, x, dst, dst_stride);
  }
}

MultiresParams guided_multires_params(const NoiseModel& measured) {
  const NoiseModel noise = multires_capped_bands(measured);
  MultiresParams p{};
  uint32_t strongest = 0;
  uint64_t sum = 0;
  for (uint32_t s : noise.sigma_q4) strongest = std::max(strongest, s), sum += s;
  p.radius = noise.correlated || strongest >= kMultiresWideRadiusSigmaQ4 ? 2 : 1;
  const int n = 2 * p.radius + 1;
  const uint32_t ratio = multires_assumed_coarse_ratio(noise.coarse_ratio_q8);
  for (int luma = 0; luma < kMultiresLumaLevels; ++luma) {
    const uint64_t sigma_q9 = sigma_q9_at(noise, luma);
    p.eps_by_luma[luma] = scaled_eps(kMultiresEpsPerSigmaQ4, sigma_q9, ratio, n * n);
  }
  // Without a luma, the mean of the bands' noise (sigma_q9 = 32 sigma_q4).
  const uint64_t mean_q9 = (sum * kLumaPerNoiseBand + kNoiseBands / 2) / kNoiseBands;
  p.uniform_eps = std::all_of(std::begin(p.eps_by_luma), std::end(p.eps_by_luma),
                              [&](uint32_t e) { return e == p.eps_by_luma[0]; });
  p.eps_without_luma = scaled_eps(kMultiresEpsPerSigmaQ4, mean_q9, ratio, n * n);
  return p;
}

void guided_multires_strip_C(const MultiresStrip& in, const MultiresParams& params, uint8_t* dst,
                             ptrdiff_t dst_stride, uint8_t* scratch) {
  const MultiresGeometry g = multires_geometry(in.rows, in.pairs, params.radius, in.odd_first_row);
  const MultiresPlanes planes = carve_multires_planes(scratch, in.rows, in.pairs);
  const bool has_luma = in.guide != nullptr;
  for (int channel = 0; channel < 2; ++channel) {
    const MultiresChannel v{in.chroma, in.chroma_stride, in.guide, in.guide_stride, channel};
    multires_coarse_sums_C(v, g, planes);
    multires_fits_C(g, params, has_luma, planes, in.first_block_row);
    multires_coefficients_C(g, planes);
    multires_output_C(v, g, in.rows, in.pairs, planes, dst, dst_stride);
  }
}

MultiresStripFn select_guided_multires_strip() {
  return best_enabled<MultiresStripFn>(UVD_KERNEL_FAMILY(guided_multires_strip));
}

}  // namespace uvd
