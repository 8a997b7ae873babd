// AVX2 range-weighted means: four groups (32 lanes) per step; one 32-byte
// load per window position gives that position's sample for every lane.
#include <immintrin.h>

#include "cpu/avx2_helpers.h"
#include "strip_rows/range_mean.h"
#include "strip_rows/strip_row_driver.h"
#include "tables/weight_tables.h"

namespace uvd {
namespace {

constexpr int kLanes = 4 * kGroupBytes;

template <int kRadius, typename Table>
inline __m256i range_mean_lanes(const uint8_t* p, ptrdiff_t rowbytes, Table weights) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  // Sums of the lanes that the low and the high unpacks select; the final
  // packs put every lane back in place.
  __m256i weight_sum[2] = {zero, zero};
  __m256i weighted_sum[4] = {zero, zero, zero, zero};
  for (int dr = -kRadius; dr <= kRadius; ++dr) {
    for (int dp = -kRadius; dp <= kRadius; ++dp) {
      const __m256i x = _mm256_loadu_si256(
          reinterpret_cast<const __m256i*>(p + dr * rowbytes + kBytesPerPair * dp));
      const __m256i w = lookup(weights, abs_diff_u8(x, c));
      const __m256i w16[2] = {_mm256_unpacklo_epi8(w, zero), _mm256_unpackhi_epi8(w, zero)};
      const __m256i x16[2] = {_mm256_unpacklo_epi8(x, zero), _mm256_unpackhi_epi8(x, zero)};
      for (int h = 0; h < 2; ++h) {
        weight_sum[h] = _mm256_add_epi16(weight_sum[h], w16[h]);
        // w * x fits 16 bits: at most 64 * 255.
        const __m256i product = _mm256_mullo_epi16(w16[h], x16[h]);
        weighted_sum[2 * h] =
            _mm256_add_epi32(weighted_sum[2 * h], _mm256_unpacklo_epi16(product, zero));
        weighted_sum[2 * h + 1] =
            _mm256_add_epi32(weighted_sum[2 * h + 1], _mm256_unpackhi_epi16(product, zero));
      }
    }
  }
  // The centre always weighs 17 or 64, so no weight sum is 0.
  __m256i quotient[4];
  for (int h = 0; h < 2; ++h) {
    quotient[2 * h] = divide_u32(weighted_sum[2 * h], _mm256_unpacklo_epi16(weight_sum[h], zero));
    quotient[2 * h + 1] =
        divide_u32(weighted_sum[2 * h + 1], _mm256_unpackhi_epi16(weight_sum[h], zero));
  }
  return _mm256_packus_epi16(_mm256_packus_epi32(quotient[0], quotient[1]),
                             _mm256_packus_epi32(quotient[2], quotient[3]));
}

using RowFn = void (*)(const uint8_t*, ptrdiff_t, int, uint8_t*);

template <int kRadius, typename Table>
inline void range_mean_row(const uint8_t* src, ptrdiff_t rowbytes, int groups, Table weights,
                           uint8_t* dst, RowFn narrower_row) {
  const ptrdiff_t bytes = ptrdiff_t{groups} * kGroupBytes;
  ptrdiff_t i = 0;
  for (; i + kLanes <= bytes; i += kLanes) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        range_mean_lanes<kRadius>(src + i, rowbytes, weights));
  }
  // The last one to three groups go to the SSE4.1 row, which every AVX2 CPU
  // runs.
  if (i < bytes) {
    narrower_row(src + i, rowbytes, static_cast<int>((bytes - i) / kGroupBytes), dst + i);
  }
}

}  // namespace

void range_mean3_row_AVX2(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  range_mean_row<kRangeMean3Radius>(src, rowbytes, groups, load_avx2_table16(range_weight16), dst,
                                    range_mean3_row_SSE41);
}

void range_mean5_row_AVX2(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  range_mean_row<kRangeMean5Radius>(src, rowbytes, groups, load_avx2_table32(range_weight32), dst,
                                    range_mean5_row_SSE41);
}

}  // namespace uvd
