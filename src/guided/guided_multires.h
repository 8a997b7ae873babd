// SPDX-License-Identifier: BSD-3-Clause
// The multi-resolution guided filter on a chroma strip. The guided filter's
// fits (see guided_filter.h) are made on a coarse grid of 2 x 2 blocks of
// same-channel samples, where the noise is weaker and a window of radius R
// spans 2R + 1 blocks, and the coefficients they give are brought back to
// every sample by bilinear interpolation, so the per-sample work at full
// resolution is one interpolation and one a I + a p + b.
//
// Per channel (p the chroma, I the luma at chroma resolution):
// 1. The coarse samples are the sums of 2 x 2 blocks, of p and of I,
//    anchored at even frame rows and even pairs, so a block is the same
//    whatever row a strip starts at (the strip says whether its first row
//    is an odd frame row).
// 2. Each window of (2R + 1)^2 coarse samples fits p on I (where the luma
//    explains the chroma) or on p itself, with the regulariser taken from a
//    table by the window's mean luma; each coarse sample then gets the mean
//    of the fits of the windows that hold it.
// 3. Each sample takes a_luma, a_self and b interpolated from its four
//    nearest coarse samples, with weights 9, 3, 3 and 1 in sixteenths (a
//    sample lies a quarter of a block from the nearest block centre on
//    each axis), and gives a_luma I + a_self p + b, rounded and clamped.
//
// Fixed point, the same in every variant (coarse samples q are sums of 4,
// 0 to 1020; N = (2R + 1)^2 coarse samples a window; S_x window sums):
//   S_I, S_p <= 1020 N <= 25500; S_II, S_Ip, S_pp <= 1020^2 N < 2^25.
//   V = N S_II - S_I^2 in [0, N^2 510^2] and C = N S_Ip - S_I S_p in
//   [-N^2 510^2, N^2 510^2]: every product is below 2^30, so both fit in
//   32 bits. Shifted right by t = ceil(log2 N^2) + 3 (C by its magnitude):
//   Vs, Cs < 2^15.
//   a = sign(C) min(2^(A+1), (Cs 2^A + floor(den / 2)) / den), A = 8,
//       den = Vs + Es, Es (the regulariser in the scale of Vs) in
//       [1, 2^22]: Cs 2^A + den / 2 < 2^23 + 2^21.1 < 2^24, so a float
//       division gives the same floor.
//   The luma fit is taken when the quotient needed no clamping and
//   kMultiresUnexplainedPerEps (Vs_p 2^A - |a| Cs) <= Es 2^A: the left
//   side within +-2^26, the right below 2^30. Else the self fit: the same
//   quotient with Vs_p for Cs and Vs and multires_self_eps(Es) for Es.
//   B = 2^A S_p - a S_I (S_p for the self fit), |B| < 2^25: the window's
//   b times 4 N 2^A.
//   The window's mean luma, the table index, is (S_I M_N) >> 16 with
//   M_N = floor(2^16 / (4 N)): at most 255, products below 2^25.
//   Over the N windows around a coarse sample: |sum a| <= 2^9 N < 2^14,
//   |sum B| < 2^25 N < 2^30.
//   The coarse coefficients: a in 2^-12 levels per level,
//   ca = (sum a * round(2^20 / N) + 2^15) >> 16, |product| < 2^30,
//   |ca| <= 2^13; b in 2^-12 levels,
//   cb = (sum B * round(2^34 / N^2) + 2^31) >> 32 in 64 bits
//   (|product| < 2^58), |cb| < 2^22.
//   At full resolution: v = 9 c00 + 3 c01 + 3 c10 + c11 for each of the
//   three, |v_a| <= 2^17, |v_b| < 2^26;
//   T = v_aluma I + v_aself p + v_b, |T| < 2^17 255 + 2^26 < 2^27, and
//   q = clamp((T + 2^15) >> 16, 0, 255).
#ifndef UVDENOISE_SRC_GUIDED_GUIDED_MULTIRES_H_
#define UVDENOISE_SRC_GUIDED_GUIDED_MULTIRES_H_

#include <cstddef>
#include <cstdint>

#include "guided/noise_model.h"

namespace uvd {

// Coarse window radius bounds (in 2 x 2 blocks).
inline constexpr int kMultiresMaxRadius = 2;
// The border a strip needs, in rows and pairs: the interpolation reaches
// one block beyond the block of a sample, the mean of the fits R blocks
// more, the fits R more; a block is 2 samples and a strip may start at an
// odd row, one sample into its block.
constexpr int multires_reach(int radius) { return 4 * radius + 3; }
inline constexpr int kMultiresReach = multires_reach(kMultiresMaxRadius);

// Fractional bits of a in the fits, one in that scale and the largest |a|.
inline constexpr int kMultiresABits = 8;
inline constexpr int32_t kMultiresAOne = 1 << kMultiresABits;
inline constexpr int32_t kMultiresAMax = 2 * kMultiresAOne;
// Fractional bits of the coarse coefficients, and of the interpolated
// ones (4 more: the weights are sixteenths).
inline constexpr int kMultiresCoefBits = 12;
inline constexpr int kMultiresOutBits = kMultiresCoefBits + 4;

// The luma fit is kept where what it leaves unexplained times this is at
// most eps: noise of variance sigma_c^2 leaves about sigma_c^2, and eps is
// (1.875 sigma_c)^2.
inline constexpr int32_t kMultiresUnexplainedPerEps = 1;

// The regulariser eps = (k sigma_c)^2 of the luma fit (and of every fit
// without a luma), k in sixteenths, sigma_c the noise of the 2 x 2 means.
inline constexpr uint32_t kMultiresEpsPerSigmaQ4 = 30;
// The self fit where the luma leaves the chroma unexplained, which is
// chroma detail of its own, kept unless it is as weak as the noise, takes
// eps shifted right by this, rounded, at least 1 (an eighth: k / 2.8).
inline constexpr int kMultiresSelfEpsShift = 3;

// The self fit's regulariser from the luma fit's.
constexpr uint32_t multires_self_eps(uint32_t eps_s) {
  const uint32_t e = (eps_s + (1u << (kMultiresSelfEpsShift - 1))) >> kMultiresSelfEpsShift;
  return e < 1 ? 1 : e;
}
// Radius 2 from this noise (the largest of the model's bands, in sixteenths
// of a level at full resolution), or for correlated noise, whose blotches
// span several blocks; else 1.
inline constexpr uint32_t kMultiresWideRadiusSigmaQ4 = 200;
// The measured coarse ratio is trusted near its top only: texture and
// false colour that survive 2 x 2 means raise the measurement of white
// noise (the camera's, after 4:2:0) well above 128, while noise alike over
// whole blocks reads near 256 whatever the picture. The regulariser
// assumes 128 + 128 f^P for a measured 128 + 128 f, P this.
inline constexpr int kMultiresRatioTrustPower = 4;
uint32_t multires_assumed_coarse_ratio(uint32_t measured_q8);

// Each band of the model is taken at most this many quarters of the
// median band: a band whose blocks are mostly false colour or fine
// texture (fur, foliage in the shadows) reads far above the noise, and
// would smooth every window of its brightness away.
inline constexpr uint64_t kMultiresBandCapPerMedianQ2 = 5;
NoiseModel multires_capped_bands(const NoiseModel& measured);

// Entries of the regulariser table: one per mean luma level.
inline constexpr int kMultiresLumaLevels = 256;

// t = ceil(log2(N^2)) + 3 for a window of N coarse samples: Vs = V >> t
// stays below 2^15, since V <= N^2 510^2.
constexpr int multires_variance_shift(int n_samples) {
  int s = 0;
  while ((int64_t{1} << s) < int64_t{n_samples} * n_samples) ++s;
  return s + 3;
}

// Multipliers for a window of N coarse samples: the table index of a mean
// luma from S_I, and the normalisations of the summed fits.
constexpr int32_t multires_luma_index_multiplier(int n_samples) {
  return (1 << 16) / (4 * n_samples);
}
constexpr int32_t multires_a_multiplier(int n_samples) {
  return static_cast<int32_t>(((int64_t{1} << 21) / n_samples + 1) / 2);
}
constexpr int64_t multires_b_multiplier(int n_samples) {
  return ((int64_t{1} << 35) / (int64_t{n_samples} * n_samples) + 1) / 2;
}

// Largest and smallest regulariser in the scale of Vs.
inline constexpr uint32_t kMultiresMinEps = 1;
inline constexpr uint32_t kMultiresMaxEps = 1u << 22;

// A scale of the regulariser per 2 x 2 block of the frame (blocks at even
// rows and pairs, as the coarse samples): each window's regulariser times
// (scale + 1) / 256 of the block at its centre (clamped into the plane),
// rounded, at least kMultiresMinEps. A temporal filter sets it where it
// has left less noise; null for frames filtered alone.
struct MultiresEpsScale {
  const uint8_t* scale = nullptr;
  ptrdiff_t stride = 0;
  size_t rows = 0, cols = 0;
};
// The factor of a scale byte, and a regulariser scaled by it.
constexpr uint32_t multires_eps_factor(uint8_t scale) { return uint32_t{scale} + 1; }
constexpr uint32_t multires_scaled_eps(uint32_t eps_s, uint32_t factor) {
  const uint32_t e = (eps_s * factor + 128) >> 8;
  return e < kMultiresMinEps ? kMultiresMinEps : e;
}

struct MultiresParams {
  int radius;  // 1 to kMultiresMaxRadius
  // Es by the window's mean luma, and for strips without a luma guide;
  // uniform_eps: every entry of the table is the same.
  uint32_t eps_by_luma[kMultiresLumaLevels];
  uint32_t eps_without_luma;
  bool uniform_eps;
  MultiresEpsScale eps_scale;  // none by default
};

// The radius and regulariser tables for a noise model: eps = (k sigma_c)^2,
// sigma_c the noise of 2 x 2 means (sigma times the assumed coarse ratio
// over 256), sigma linear in the luma between the centres of the model's
// bands, each band capped against the median one; radius 2 for strong
// (in the capped bands) or correlated noise, else 1.
MultiresParams guided_multires_params(const NoiseModel& noise);

// A padded strip: `rows` output rows of `pairs` pairs, with kMultiresReach
// rows above and below and kMultiresReach pairs left and right. chroma and
// guide point at the first output sample (row 0, pair 0); guide has one
// byte a pair, or is null for a strip guided by each channel itself. Pair
// 0 starts a block; odd_first_row says row 0 is the second row of one.
struct MultiresStrip {
  const uint8_t* chroma;
  ptrdiff_t chroma_stride;
  const uint8_t* guide;
  ptrdiff_t guide_stride;
  size_t rows, pairs;
  bool odd_first_row;
  // The frame's block row of row 0 (for MultiresParams::eps_scale).
  size_t first_block_row = 0;
};

// Scratch of every guided_multires_strip variant for a strip of `rows`
// rows of `pairs` pairs.
size_t guided_multires_scratch_bytes(size_t rows, size_t pairs);

// Filters both channels of the strip into dst (rows of 2 * pairs bytes).
void guided_multires_strip_C(const MultiresStrip& in, const MultiresParams& params, uint8_t* dst,
                             ptrdiff_t dst_stride, uint8_t* scratch);
#if defined(UVD_HAVE_SSE41)
void guided_multires_strip_SSE41(const MultiresStrip& in, const MultiresParams& params,
                                 uint8_t* dst, ptrdiff_t dst_stride, uint8_t* scratch);
#endif
#if defined(UVD_HAVE_AVX2)
void guided_multires_strip_AVX2(const MultiresStrip& in, const MultiresParams& params, uint8_t* dst,
                                ptrdiff_t dst_stride, uint8_t* scratch);
#endif
#if defined(UVD_HAVE_NEON)
void guided_multires_strip_NEON(const MultiresStrip& in, const MultiresParams& params, uint8_t* dst,
                                ptrdiff_t dst_stride, uint8_t* scratch);
#endif

using MultiresStripFn = void (*)(const MultiresStrip& in, const MultiresParams& params,
                                 uint8_t* dst, ptrdiff_t dst_stride, uint8_t* scratch);
MultiresStripFn select_guided_multires_strip();

}  // namespace uvd

#endif  // UVDENOISE_SRC_GUIDED_GUIDED_MULTIRES_H_
