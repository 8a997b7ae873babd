// SPDX-License-Identifier: BSD-3-Clause
// The multi-resolution guided filter (guided_multires.h) on strips of
// 16-bit samples of `bits` bits (10, 12 or 16), low-aligned. It makes the
// same fits as the 8-bit filter on the same frame brought to 8 bits, at the
// precision of the samples where that matters: the fits' slopes come from
// the 8-bit stages run on the coarse sums shifted right by d = bits - 8
// (the variances they need have the precision of an 8-bit frame's 2 x 2
// sums: one level of the frame in the block mean), while the offsets b and
// the output keep every bit of the samples.
//
// Per channel (p the chroma, I the luma at chroma resolution):
// 1. The 2 x 2 block sums q (as the 8-bit filter's) are split into
//    q' = q >> d, which the 8-bit stages see, and the remainder
//    r = q - (q' << d).
// 2. The 8-bit fits stage gives each window a_luma, a_self and
//    B' = (2^A - a_self) S'_p - a_luma S'_I from the sums of q'. The
//    full-precision B = (2^A - a_self) S_p - a_luma S_I, S = 2^d S' + R
//    with R the window sums of r, is 2^d B' + B_r with
//    B_r = (2^A - a_self) R_p - a_luma R_I; the plane keeps
//    B' + ((B_r + 2^(d-1)) >> d), which is B / 2^d rounded: the window's b
//    in levels of 2^d frame levels, the 8-bit filter's scale.
// 3. The 8-bit coefficients stage, unchanged.
// 4. Each sample takes the interpolated coefficients as the 8-bit filter
//    does and gives a_luma I + a_self p + 2^d b, rounded, clamped to
//    [0, 2^bits - 1].
//
// Fixed point (N = (2R + 1)^2 <= 25 coarse samples a window):
//   q <= 4 (2^16 - 1) < 2^18; q' <= 1023, r < 2^d <= 2^8. With q' <= 1023
//   the 8-bit stages' bounds hold as guided_multires.h argues them for
//   1020: V <= N^2 511.5^2 keeps Vs = V >> t < 2^15 (511.5^2 / 8 < 2^15),
//   and every product stays below 2^30; the window sums of q' stay below
//   25 1024 < 2^15, as the x86 stages' 16-bit multiplies need.
//   R <= N (2^d - 1) < 2^13; 2^A - a_self in [-2^8, 2^8], |a_luma| <= 2^9:
//   |B_r| < 2^8 2^13 + 2^9 2^13 < 2^23, so B_r and the sum stay in 32 bits,
//   and |B / 2^d| <= (2^8 + 2^9) 1024 N < 2^25, the bound of the 8-bit
//   B that the coefficients stage's widths rest on.
//   At full resolution: |v_aluma| + |v_aself| <= 2^17 (in 2^-16) and
//   |v_b| < 2^26 (in 2^-16 of 2^d levels), so
//   T = v_aluma I + v_aself p + 2^d v_b, |T| < 2^17 2^bits + 2^(26 + d):
//   below 2^31 up to 12 bits (2^29 + 2^30), where it is taken in 32 bits,
//   and below 2^35 at 16 bits, taken in 64;
//   q = clamp((T + 2^15) >> 16, 0, 2^bits - 1).
//
// The regulariser tables are the 8-bit filter's for the noise brought to
// 8 bits (sigma / 2^d), so the same frame at any depth is filtered alike.
#ifndef UVDENOISE_SRC_GUIDED_GUIDED_MULTIRES16_H_
#define UVDENOISE_SRC_GUIDED_GUIDED_MULTIRES16_H_

#include <cstddef>
#include <cstdint>

#include "guided/guided_multires.h"
#include "guided/noise_model.h"

namespace uvd {

// Depths of the samples the 16-bit filter takes.
inline constexpr int kMultires16MinBits = 10;
inline constexpr int kMultires16MaxBits = 16;

// A padded strip of 16-bit samples, as MultiresStrip (strides in samples):
// `rows` output rows of `pairs` pairs with kMultiresReach rows and pairs
// of border, chroma and guide at the first output sample. Every sample
// lies in [0, 2^bits).
struct MultiresStrip16 {
  const uint16_t* chroma;
  ptrdiff_t chroma_stride;
  const uint16_t* guide;  // null: each channel guides itself
  ptrdiff_t guide_stride;
  size_t rows, pairs;
  bool odd_first_row;
  int bits;
};

// The parameters for noise in the frame's levels (sigma_q4 in sixteenths
// of a level of `bits` bits): the 8-bit filter's for the noise over 2^d.
MultiresParams guided_multires16_params(const NoiseModel& noise, int bits);

// Scratch of every guided_multires16_strip variant.
size_t guided_multires16_scratch_bytes(size_t rows, size_t pairs);

// Filters both channels of the strip into dst (rows of 2 * pairs samples,
// dst_stride samples apart).
void guided_multires16_strip_C(const MultiresStrip16& in, const MultiresParams& params,
                               uint16_t* dst, ptrdiff_t dst_stride, uint8_t* scratch);
#if defined(UVD_HAVE_SSE41)
void guided_multires16_strip_SSE41(const MultiresStrip16& in, const MultiresParams& params,
                                   uint16_t* dst, ptrdiff_t dst_stride, uint8_t* scratch);
#endif
#if defined(UVD_HAVE_AVX2)
void guided_multires16_strip_AVX2(const MultiresStrip16& in, const MultiresParams& params,
                                  uint16_t* dst, ptrdiff_t dst_stride, uint8_t* scratch);
#endif
#if defined(UVD_HAVE_NEON)
void guided_multires16_strip_NEON(const MultiresStrip16& in, const MultiresParams& params,
                                  uint16_t* dst, ptrdiff_t dst_stride, uint8_t* scratch);
#endif

using Multires16StripFn = void (*)(const MultiresStrip16& in, const MultiresParams& params,
                                   uint16_t* dst, ptrdiff_t dst_stride, uint8_t* scratch);
Multires16StripFn select_guided_multires16_strip();

}  // namespace uvd

#endif  // UVDENOISE_SRC_GUIDED_GUIDED_MULTIRES16_H_
