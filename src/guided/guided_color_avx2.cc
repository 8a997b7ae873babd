// SPDX-License-Identifier: BSD-3-Clause
// AVX2 colour-guided strip: eight columns per step for the box sums, and
// the per-window solve four windows a step in 64-bit lanes, step by step
// the integers of color_fit_windows (guided_color.cc). Strips of fewer than
// eight pairs go to the SSE4.1 strip, which every AVX2 CPU runs.
//
// AVX2 multiplies 32 by 32 bits into 64 only, so a product of a 64-bit
// value c by a 32-bit m is taken in two: c = ch 2^20 + cl with cl the low
// 20 bits and ch = floor(c / 2^20), whose low 32 bits a logical shift
// gives exactly while |c| < 2^51; m ch and m cl are then 32-bit products.
#include <immintrin.h>

#include "cpu/avx2_helpers.h"
#include "guided/guided_color_x86.h"

namespace uvd {
namespace {

using I64 = __m256i;  // four 64-bit lanes
using I32 = __m128i;  // four 32-bit lanes

constexpr int kSplitBits = 20;

I64 widen(I32 v) { return _mm256_cvtepi32_epi64(v); }

// The low 32 bits of each 64-bit lane.
I32 low_halves(I64 v) {
  return _mm256_castsi256_si128(
      _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// m c for m within 32 bits and |c| < 2^51, |m c| < 2^63.
I64 mul_wide(I64 m, I64 c) {
  const I64 high = _mm256_mul_epi32(m, _mm256_srli_epi64(c, kSplitBits));
  const I64 low =
      _mm256_mul_epi32(m, _mm256_and_si256(c, _mm256_set1_epi64x((1 << kSplitBits) - 1)));
  return _mm256_add_epi64(_mm256_slli_epi64(high, kSplitBits), low);
}

// u r for 0 <= u < 2^52 and 0 <= r < 2^32, u r < 2^64: unsigned halves.
I64 mul_wide_unsigned(I64 u, I64 r) {
  const I64 high = _mm256_mul_epu32(_mm256_srli_epi64(u, 32), r);
  return _mm256_add_epi64(_mm256_slli_epi64(high, 32), _mm256_mul_epu32(u, r));
}

// sign(v) (|v| >> shift): the covariance shifted toward 0.
I32 shift_toward_zero(I32 v, I32 shift) {
  return _mm_sign_epi32(_mm_srl_epi32(_mm_abs_epi32(v), shift), v);
}

// Bit length of 1 <= det < 2^57: through the exponent of an exact double of
// its top bits (those above 2^26, or the low 26 when there are none).
I32 bit_length(I64 det) {
  constexpr int kLowBits = 26;
  const I32 high = low_halves(_mm256_srli_epi64(det, kLowBits));
  const I32 low = low_halves(_mm256_and_si256(det, _mm256_set1_epi64x((1 << kLowBits) - 1)));
  const I32 none_high = _mm_cmpeq_epi32(high, _mm_setzero_si128());
  const I32 top = _mm_blendv_epi8(high, low, none_high);
  const I64 bits = _mm256_castpd_si256(_mm256_cvtepi32_pd(top));
  // The biased exponent, 1023 + floor(log2 top), lies in bits 52 to 62.
  const I32 exponent = low_halves(_mm256_srli_epi64(bits, 52));
  const I32 length = _mm_sub_epi32(exponent, _mm_set1_epi32(1022));
  return _mm_add_epi32(length, _mm_andnot_si128(none_high, _mm_set1_epi32(kLowBits)));
}

struct Normalised {
  I64 right, left;  // shift counts, one of them 0
  I64 reciprocal;   // floor(2^52 / d), d = det shifted into [2^30, 2^31)
};

Normalised normalise(I64 det) {
  const I32 t = _mm_sub_epi32(bit_length(det), _mm_set1_epi32(31));
  Normalised n;
  n.right = widen(_mm_max_epi32(t, _mm_setzero_si128()));
  n.left = widen(_mm_max_epi32(_mm_sub_epi32(_mm_setzero_si128(), t), _mm_setzero_si128()));
  const I64 d = _mm256_sllv_epi64(_mm256_srlv_epi64(det, n.right), n.left);
  // The same correctly rounded division and truncation as exact_reciprocal.
  const __m256d q = _mm256_div_pd(_mm256_set1_pd(4503599627370496.0),  // 2^52
                                  _mm256_cvtepi32_pd(low_halves(d)));
  n.reciprocal = widen(_mm256_cvttpd_epi32(q));
  return n;
}

// round(2^A |x| / det) clamped to 2^A, with x's sign (scaled_ratio).
I32 scaled_ratio(I64 x, const Normalised& n) {
  const I64 negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), x);
  const I64 magnitude = _mm256_sub_epi64(_mm256_xor_si256(x, negative), negative);
  const I64 shifted = _mm256_sllv_epi64(_mm256_srlv_epi64(magnitude, n.right), n.left);
  constexpr int kDrop = 52 - kGuidedABits;
  const I64 q = _mm256_srli_epi64(_mm256_add_epi64(mul_wide_unsigned(shifted, n.reciprocal),
                                                   _mm256_set1_epi64x(int64_t{1} << (kDrop - 1))),
                                  kDrop);
  // q < 2^15 (|x| <= 32 det), so its low half is q itself.
  const I32 clamped = _mm_min_epi32(low_halves(q), _mm_set1_epi32(kGuidedAOne));
  const I32 sign = low_halves(negative);
  return _mm_sub_epi32(_mm_xor_si128(clamped, sign), sign);
}

I32 load4(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const I32*>(p)); }
void store4(int32_t* p, I32 v) { _mm_storeu_si128(reinterpret_cast<I32*>(p), v); }

// Four windows' fits from j: fit_window of guided_color.cc.
void fit_four(const int32_t* const sums[kColorSums], size_t j, I32 n, I32 shift, int32_t eps,
              int32_t luma_eps, int32_t* const fits[kColorFits]) {
  I32 s[kColorSums];
  for (int m = 0; m < kColorSums; ++m) s[m] = load4(sums[m] + j);
  auto cov = [&](int jk, int a, int b) {
    const I32 v = _mm_sub_epi32(_mm_mullo_epi32(n, s[jk]), _mm_mullo_epi32(s[a], s[b]));
    return shift_toward_zero(v, shift);
  };
  const I64 m00 = widen(_mm_add_epi32(cov(3, 0, 0), _mm_set1_epi32(luma_eps)));
  const I64 m01 = widen(cov(4, 0, 1)), m02 = widen(cov(5, 0, 2));
  const I64 m11 = widen(_mm_add_epi32(cov(6, 1, 1), _mm_set1_epi32(eps)));
  const I64 m12 = widen(cov(7, 1, 2));
  const I64 m22 = widen(_mm_add_epi32(cov(8, 2, 2), _mm_set1_epi32(eps)));
  auto minor = [](I64 a, I64 b, I64 c, I64 d) {
    return _mm256_sub_epi64(_mm256_mul_epi32(a, b), _mm256_mul_epi32(c, d));
  };
  const I64 c00 = minor(m11, m22, m12, m12), c01 = minor(m02, m12, m01, m22),
            c02 = minor(m01, m12, m02, m11), c11 = minor(m00, m22, m02, m02),
            c12 = minor(m01, m02, m00, m12), c22 = minor(m00, m11, m01, m01);
  const I64 det = _mm256_add_epi64(_mm256_add_epi64(mul_wide(m00, c00), mul_wide(m01, c01)),
                                   mul_wide(m02, c02));
  const Normalised norm = normalise(det);
  const I64 e = _mm256_set1_epi64x(eps);
  auto ratio = [&](I64 c) { return scaled_ratio(mul_wide(e, c), norm); };
  const I32 one = _mm_set1_epi32(kGuidedAOne), zero = _mm_setzero_si128();
  const I32 a_yu = _mm_sub_epi32(zero, ratio(c01)), a_yv = _mm_sub_epi32(zero, ratio(c02));
  const I32 a_uu = _mm_sub_epi32(one, ratio(c11)), a_uv = _mm_sub_epi32(zero, ratio(c12));
  const I32 a_vv = _mm_sub_epi32(one, ratio(c22));
  auto b_of = [&](I32 sp, I32 ay, I32 au, I32 av) {
    const I32 fitted =
        _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(ay, s[0]), _mm_mullo_epi32(au, s[1])),
                      _mm_mullo_epi32(av, s[2]));
    return _mm_sub_epi32(_mm_slli_epi32(sp, kGuidedABits), fitted);
  };
  store4(fits[kFitYU] + j, a_yu);
  store4(fits[kFitYV] + j, a_yv);
  store4(fits[kFitUU] + j, a_uu);
  store4(fits[kFitUV] + j, a_uv);
  store4(fits[kFitVV] + j, a_vv);
  store4(fits[kFitBU] + j, b_of(s[1], a_yu, a_uu, a_uv));
  store4(fits[kFitBV] + j, b_of(s[2], a_yv, a_uv, a_vv));
}

// color_fit_windows four windows a step; a fit depends on its window
// alone, so the last step may overlap the one before. count >= 4.
void fit_windows_avx2(const int32_t* const sums[kColorSums], size_t count,
                      const GuidedParams& params, int32_t* const fits[kColorFits]) {
  const int side = 2 * params.radius + 1, n_samples = side * side;
  const I32 n = _mm_set1_epi32(n_samples);
  const I32 shift = _mm_cvtsi32_si128(color_variance_shift(n_samples));
  const auto eps = static_cast<int32_t>(params.eps_s);
  const int32_t luma = color_luma_eps(eps);
  size_t j = 0;
  for (; j + 4 <= count; j += 4) fit_four(sums, j, n, shift, eps, luma, fits);
  if (j < count) fit_four(sums, count - 4, n, shift, eps, luma, fits);
}

}  // namespace

void guided_color_strip_AVX2(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                             ptrdiff_t dst_stride, uint8_t* scratch) {
  guided_color_strip_x86<Avx2>(in, params, dst, dst_stride, scratch, guided_color_strip_SSE41,
                               fit_windows_avx2);
}

}  // namespace uvd
