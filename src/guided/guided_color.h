// SPDX-License-Identifier: BSD-3-Clause
// The colour-guided chroma filter: the guided filter's local linear model
// with the guide I = (Y, U, V), the luma at chroma resolution and both
// chroma channels together. In each (2r+1) x (2r+1) window of pairs, each
// output channel p (U or V) is fitted by least squares as a . I + b with a
// regulariser on every slope, E = diag(eps / 8, eps, eps):
//   a = (S + E)^-1 cov(I, p), b = mean(p) - a . mean(I),
// S the window's 3 x 3 covariance of the guide. As p is one of the guide's
// channels, cov(I, p) is a column of S, so a = e_p - eps (S + E)^-1 e_p:
// both channels' slopes are columns of one symmetric matrix, from one
// solve. The luma's slopes get the smaller regulariser because the luma at
// chroma resolution is far less noisy than the chroma. Each sample
// then gets mean(a) . I + mean(b) over the windows that hold it. A window
// follows an edge any of Y, U and V shows, and smooths where the guide
// holds only noise. Box sums come from running sums, so the cost per
// sample does not grow with r. Without a luma plane Y is 0: the filter is
// then guided by U and V together.
//
// Fixed point, the same in every variant (N = (2r+1)^2 samples a window,
// window sums S_x; indices Y = 0, U = 1, V = 2):
//   V_jk = N S_jk - S_j S_k, N^2 times the covariances, |V_jk| < 2^26;
//     shifted right by s = ceil(log2 N^2) - 2 (magnitudes, so truncated
//     toward 0) into Vs_jk < 2^16.
//   M = Vs + diag(Ey, Es, Es), Es the regulariser in the scale of Vs, from
//     4 to 2^18, and Ey = max(4, Es / 8) the luma's. The shift moves each
//     entry by less than 1, a symmetric error of norm below 3 < 4, so M
//     stays positive definite (det M >= 1) with its eigenvalues above
//     Ey - 3 >= Es / 32.
//   adj M and det M in 64 bits: entries of M below 2^19, so cofactors
//     below 2^38 and det M <= M_00 M_11 M_22 < 2^57; X = Es adj M < 2^56.
//   a_jk = delta_jk 2^A - round(2^A X_jk / det M), the quotient clamped to
//     2^A, A = kGuidedABits: X and det M shifted together until det M fills
//     31 bits (d in [2^30, 2^31)), then X d^-1 through the reciprocal
//     R = floor(2^52 / d) (exact, see exact_reciprocal), R < 2^22 + 1 and
//     |X| <= Es |M^-1| det M <= 32 det M < 2^36, so |X| R < 2^59.
//   B_p = 2^A S_p - a_p . S_I, the window's b times N 2^A, |B_p| < 2^25.
//   T_p = N (sum a_p) . I + sum B_p over the N windows around the sample.
//     Each window's share is N 2^A (a . (I - mean I) + mean p), within
//     +-4 255 N 2^A, so |T_p| <= 4 255 N^2 2^A < 1.26e9 for r <= 3:
//     T_p + D / 2 fits 32 bits, and the vector variants, whose 32-bit lanes
//     wrap on the way, end on the same value (only adds and multiplies
//     come before it).
//   q = min(255, floor((T_p + D / 2) / D)), D = N^2 2^A, 0 when T_p + D/2
//     is negative: rounded to nearest.
#ifndef UVDENOISE_SRC_GUIDED_GUIDED_COLOR_H_
#define UVDENOISE_SRC_GUIDED_GUIDED_COLOR_H_

#include <cstddef>
#include <cstdint>

#include "guided/guided_filter.h"

namespace uvd {

// Window sums of one window: S_Y, S_U, S_V, then S_YY, S_YU, S_YV, S_UU,
// S_UV, S_VV.
inline constexpr int kColorSums = 9;
// A window's fit: the slopes a_YU, a_YV, a_UU, a_UV (= a_VU), a_VV, then
// B_U and B_V.
inline constexpr int kColorFits = 7;
enum ColorFit { kFitYU, kFitYV, kFitUU, kFitUV, kFitVV, kFitBU, kFitBV };

// The regulariser's bounds in the scale of Vs (see above).
inline constexpr uint32_t kColorMinEps = 4;
inline constexpr uint32_t kColorMaxEps = 1u << 18;

// The regulariser of the luma's slopes for the chroma's Es: an eighth of it,
// at least kColorMinEps.
constexpr int32_t color_luma_eps(int32_t eps_s) {
  return eps_s >> 3 > static_cast<int32_t>(kColorMinEps) ? eps_s >> 3
                                                         : static_cast<int32_t>(kColorMinEps);
}

// The shift s of V into Vs for a window of N samples.
constexpr int color_variance_shift(int n_samples) { return guided_variance_shift(n_samples) - 2; }

// Radius and regulariser for noise of standard deviation sigma_q4 / 16
// levels: eps = (k sigma)^2.
GuidedParams guided_color_params(uint32_t sigma_q4, bool correlated);

// Scratch of every guided_color_strip variant for a strip of `pairs` pairs
// (any number of rows): 324 (pairs + kGuidedScratchPad) bytes.
size_t guided_color_scratch_bytes(size_t rows, size_t pairs);

// Rows of fits a strip keeps: those of the windows around one output row.
inline constexpr size_t kColorFitRing = 2 * kGuidedMaxRadius + 1;

// Scratch, every row pairs + kGuidedScratchPad entries wide, the same in
// every variant: the column sums of the window's rows, their window sums
// along the row, the fits of the last kColorFitRing rows of windows (row i
// in ring row i mod (2r + 1)), the column sums of the fits over 2r + 1
// rows, and their window sums.
struct ColorScratch {
  size_t wide;
  int32_t* col[kColorSums];
  int32_t* row[kColorSums];
  int32_t* ring[kColorFits];
  int32_t* col_fit[kColorFits];
  int32_t* sum_fit[kColorFits];

  int32_t* ring_row(int q, size_t i, int radius) const {
    return ring[q] + (i % static_cast<size_t>(2 * radius + 1)) * wide;
  }
};
ColorScratch carve_color_scratch(uint8_t* scratch, size_t pairs);

// floor(2^52 / d) for d in [2^30, 2^31).
uint64_t exact_reciprocal(uint32_t d);

// The fits of `count` windows from their sums: sums[m][j] is sum m of
// window j, fits[q][j] receives fit q. The one per-window solve that every
// variant calls.
void color_fit_windows(const int32_t* const sums[kColorSums], size_t count,
                       const GuidedParams& params, int32_t* const fits[kColorFits]);

// Filters both channels of the padded strip (GuidedStrip as the luma-guided
// filter takes it; guide null: Y is 0) into dst (rows of 2 * pairs bytes).
void guided_color_strip_C(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                          ptrdiff_t dst_stride, uint8_t* scratch);
#if defined(UVD_HAVE_SSE41)
void guided_color_strip_SSE41(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                              ptrdiff_t dst_stride, uint8_t* scratch);
#endif
#if defined(UVD_HAVE_AVX2)
void guided_color_strip_AVX2(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                             ptrdiff_t dst_stride, uint8_t* scratch);
#endif
#if defined(UVD_HAVE_NEON)
void guided_color_strip_NEON(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                             ptrdiff_t dst_stride, uint8_t* scratch);
#endif

GuidedStripFn select_guided_color_strip();

}  // namespace uvd

#endif  // UVDENOISE_SRC_GUIDED_GUIDED_COLOR_H_
