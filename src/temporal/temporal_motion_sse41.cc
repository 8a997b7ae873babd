// SPDX-License-Identifier: BSD-3-Clause
// Block sums of absolute differences on SSE4.1: rows of 16 or 8 bytes by
// psadbw, other widths by the reference.
#include <immintrin.h>

#include "temporal/temporal_motion.h"

namespace uvd {

uint32_t block_sad_SSE41(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b,
                         ptrdiff_t b_stride, size_t w, size_t h) {
  if (w != 16 && w != 8) return block_sad_C(a, a_stride, b, b_stride, w, h);
  __m128i sum = _mm_setzero_si128();
  for (size_t y = 0; y < h; ++y) {
    const auto* ra = reinterpret_cast<const __m128i*>(a + static_cast<ptrdiff_t>(y) * a_stride);
    const auto* rb = reinterpret_cast<const __m128i*>(b + static_cast<ptrdiff_t>(y) * b_stride);
    const __m128i va = w == 16 ? _mm_loadu_si128(ra) : _mm_loadl_epi64(ra);
    const __m128i vb = w == 16 ? _mm_loadu_si128(rb) : _mm_loadl_epi64(rb);
    sum = _mm_add_epi64(sum, _mm_sad_epu8(va, vb));
  }
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sum) + _mm_extract_epi32(sum, 2));
}

}  // namespace uvd
