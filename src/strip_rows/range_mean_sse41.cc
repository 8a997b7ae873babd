// SSE4.1 range-weighted means: two groups (16 lanes) per step; one 16-byte
// load per window position gives that position's sample for every lane.
#include <smmintrin.h>

#include "cpu/sse41_helpers.h"
#include "strip_rows/range_mean.h"
#include "strip_rows/strip_row_driver.h"
#include "tables/weight_tables.h"

namespace uvd {
namespace {

constexpr int kLanes = 2 * kGroupBytes;

template <int kRadius, typename Table>
inline __m128i range_mean_lanes(const uint8_t* p, ptrdiff_t rowbytes, Table weights) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Weight sums of lanes 0-7 and 8-15; weighted sums of lanes 0-3, 4-7,
  // 8-11 and 12-15.
  __m128i weight_sum[2] = {zero, zero};
  __m128i weighted_sum[4] = {zero, zero, zero, zero};
  for (int dr = -kRadius; dr <= kRadius; ++dr) {
    for (int dp = -kRadius; dp <= kRadius; ++dp) {
      const __m128i x =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + dr * rowbytes + kBytesPerPair * dp));
      const __m128i w = lookup(weights, abs_diff_u8(x, c));
      const __m128i w16[2] = {_mm_cvtepu8_epi16(w), _mm_unpackhi_epi8(w, zero)};
      const __m128i x16[2] = {_mm_cvtepu8_epi16(x), _mm_unpackhi_epi8(x, zero)};
      for (int h = 0; h < 2; ++h) {
        weight_sum[h] = _mm_add_epi16(weight_sum[h], w16[h]);
        // w * x fits 16 bits: at most 64 * 255.
        const __m128i product = _mm_mullo_epi16(w16[h], x16[h]);
        weighted_sum[2 * h] = _mm_add_epi32(weighted_sum[2 * h], _mm_cvtepu16_epi32(product));
        weighted_sum[2 * h + 1] =
            _mm_add_epi32(weighted_sum[2 * h + 1], _mm_unpackhi_epi16(product, zero));
      }
    }
  }
  // The centre always weighs 17 or 64, so no weight sum is 0.
  __m128i quotient[4];
  for (int h = 0; h < 2; ++h) {
    quotient[2 * h] = divide_u32(weighted_sum[2 * h], _mm_cvtepu16_epi32(weight_sum[h]));
    quotient[2 * h + 1] =
        divide_u32(weighted_sum[2 * h + 1], _mm_unpackhi_epi16(weight_sum[h], zero));
  }
  return _mm_packus_epi16(_mm_packus_epi32(quotient[0], quotient[1]),
                          _mm_packus_epi32(quotient[2], quotient[3]));
}

template <int kRadius, typename Table>
inline void range_mean_row(const uint8_t* src, ptrdiff_t rowbytes, int groups, Table weights,
                           uint8_t* dst,
                           void (*reference_row)(const uint8_t*, ptrdiff_t, int, uint8_t*)) {
  const ptrdiff_t bytes = ptrdiff_t{groups} * kGroupBytes;
  ptrdiff_t i = 0;
  for (; i + kLanes <= bytes; i += kLanes) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     range_mean_lanes<kRadius>(src + i, rowbytes, weights));
  }
  // An odd last group goes to the reference, which is built for the baseline.
  if (i < bytes)
    reference_row(src + i, rowbytes, static_cast<int>((bytes - i) / kGroupBytes), dst + i);
}

}  // namespace

void range_mean3_row_SSE41(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  range_mean_row<kRangeMean3Radius>(src, rowbytes, groups, load_sse41_table16(range_weight16), dst,
                                    range_mean3_row_C);
}

void range_mean5_row_SSE41(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  range_mean_row<kRangeMean5Radius>(src, rowbytes, groups, load_sse41_table32(range_weight32), dst,
                                    range_mean5_row_C);
}

}  // namespace uvd
