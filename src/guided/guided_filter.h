// SPDX-License-Identifier: BSD-3-Clause
// The guided filter on a chroma strip. Each (2r+1) x (2r+1) window of
// same-channel samples fits the chroma p by least squares as a I + b with
// a regulariser eps: a = cov(I, p) / (var(I) + eps), b = mean(p) - a mean(I).
// With the luma as a guide, each window takes I = the luma (at chroma
// resolution) when that leaves no more of p unexplained than noise would
// and needs a slope of at most 2, and I = p itself otherwise, so chroma
// detail that the luma does not share (an edge between colours of one
// brightness) is kept while flat areas and shared edges follow the luma.
// Each sample then gets mean(a_luma) luma + mean(a_self) p + mean(b) over
// the windows that hold it. Box sums come from running sums, so the cost
// per sample does not grow with r.
//
// Fixed point, the same in every variant (N = (2r+1)^2 samples a window,
// sums over a window written S_x):
//   V = N S_II - S_I^2 >= 0 and C = N S_Ip - S_I S_p, both N^2 times the
//   window's variance and covariance, shifted right by s = ceil(log2 N^2)
//   (C by its magnitude) so they stay below 2^14: Vs, Cs.
//   a = sign(Cs) min(2^(A+1), (|Cs| 2^A + floor(den / 2)) / den),
//       den = Vs + Es, A = 9, Es the regulariser eps in the same scale;
//       |Cs| 2^A + den / 2 < 2^24, so a float division gives the same floor.
//   The luma fit is taken when the quotient needed no clamping and
//   2 (Vs_p 2^A - |a| |Cs|) <= Es 2^A (64-bit).
//   B = 2^A S_p - a S_I, the window's b times N 2^A.
//   T = N (sum of a_luma luma + sum of a_self p) + (sum of B) over the N
//       windows around the sample, within +-2^31 for r <= 3;
//   q = min(255, floor((T + D / 2) / D)), D = N^2 2^A, 0 when T + D/2 < 0:
//       rounded to nearest, floor(T + D/2) >> A stays below 2^22.
#ifndef UVDENOISE_SRC_GUIDED_GUIDED_FILTER_H_
#define UVDENOISE_SRC_GUIDED_GUIDED_FILTER_H_

#include <cstddef>
#include <cstdint>

namespace uvd {

// Window radius bounds (chroma rows and pairs), and the border a strip
// needs: stage one reaches r, stage two r more.
inline constexpr int kGuidedMaxRadius = 3;
inline constexpr int kGuidedReach = 2 * kGuidedMaxRadius;
// Fractional bits of a, one in that scale, and the largest |a|.
inline constexpr int kGuidedABits = 9;
inline constexpr int32_t kGuidedAOne = 1 << kGuidedABits;
inline constexpr int32_t kGuidedAMax = 2 * kGuidedAOne;

// s = ceil(log2(N^2)) for a window of N samples: Vs = V >> s stays below
// 2^14, since V <= N^2 127.5^2.
constexpr int guided_variance_shift(int n_samples) {
  int s = 0;
  while ((int64_t{1} << s) < int64_t{n_samples} * n_samples) ++s;
  return s;
}

// Window sums each fit takes: I, p, I^2, I p and p^2.
inline constexpr int kGuidedSums = 5;

// Columns and rows the kernels' scratch rows hold beyond the strip.
inline constexpr size_t kGuidedScratchPad = 2 * kGuidedReach;

struct GuidedParams {
  int radius;      // 1 to kGuidedMaxRadius
  uint32_t eps_s;  // eps in the scale of Vs, 1 to 2^20 (guided_params keeps it there)
};

// The regulariser for noise of standard deviation sigma_q4 / 16 levels,
// eps = (2 sigma)^2, and the radius for it: 1 for weak white noise, 3 for
// strong or correlated noise (whose blotches span several samples), else 2.
GuidedParams guided_params(uint32_t sigma_q4, bool correlated);

// A padded strip: `rows` output rows of `pairs` pairs, with kGuidedReach
// rows above and below and kGuidedReach pairs left and right. chroma and
// guide point at the first output sample (row 0, pair 0); guide has one
// byte a pair, or is null for a filter guided by each channel itself.
struct GuidedStrip {
  const uint8_t* chroma;
  ptrdiff_t chroma_stride;
  const uint8_t* guide;
  ptrdiff_t guide_stride;
  size_t rows, pairs;
};

// Scratch of every guided_strip variant for a strip of `rows` rows of `pairs` pairs.
size_t guided_scratch_bytes(size_t rows, size_t pairs);

// Filters both channels of the strip into dst (rows of 2 * pairs bytes).
void guided_strip_C(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                    ptrdiff_t dst_stride, uint8_t* scratch);
#if defined(UVD_HAVE_SSE41)
void guided_strip_SSE41(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                        ptrdiff_t dst_stride, uint8_t* scratch);
#endif
#if defined(UVD_HAVE_AVX2)
void guided_strip_AVX2(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                       ptrdiff_t dst_stride, uint8_t* scratch);
#endif
#if defined(UVD_HAVE_NEON)
void guided_strip_NEON(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                       ptrdiff_t dst_stride, uint8_t* scratch);
#endif

using GuidedStripFn = void (*)(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                               ptrdiff_t dst_stride, uint8_t* scratch);
GuidedStripFn select_guided_strip();

}  // namespace uvd

#endif  // UVDENOISE_SRC_GUIDED_GUIDED_FILTER_H_
