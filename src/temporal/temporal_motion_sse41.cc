// SPDX-License-Identifier: BSD-3-Clause
// Block sums of absolute differences on SSE4.1: rows of 16 or 8 bytes by
// psadbw, the coarse search's eight vectors across a row at once by
// mpsadbw; other widths by the reference.
#include <immintrin.h>

#include "temporal/temporal_motion.h"

namespace uvd {

uint32_t block_sad_SSE41(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride,
                         size_t w, size_t h) {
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

void coarse_sads_SSE41(const uint8_t* cur, const uint8_t* prev, ptrdiff_t stride, size_t w,
                       size_t h, uint32_t* sads) {
  static_assert(kMotionCoarseBlock == 8 && kMotionCoarseSearch == 3,
                "two mpsadbw cover a row of the block at dx = -3 .. 4");
  if (w != kMotionCoarseBlock) {
    coarse_sads_C(cur, prev, stride, w, h, sads);
    return;
  }
  for (int dy = -kMotionCoarseSearch; dy <= kMotionCoarseSearch; ++dy) {
    // At most 8 rows of 8 x 255 a lane: 16 bits suffice.
    __m128i sum = _mm_setzero_si128();
    for (size_t y = 0; y < h; ++y) {
      const uint8_t* c = cur + static_cast<ptrdiff_t>(y) * stride;
      const uint8_t* p = prev + (static_cast<ptrdiff_t>(y) + dy) * stride - kMotionCoarseSearch;
      const __m128i block = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c));
      const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Lane j: columns 0-3 at window bytes j..j+3, columns 4-7 at 4+j..7+j.
      sum = _mm_add_epi16(sum, _mm_mpsadbw_epu8(window, block, 0));
      sum = _mm_add_epi16(sum, _mm_mpsadbw_epu8(window, block, 5));
    }
    alignas(16) uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
    uint32_t* row = sads + (dy + kMotionCoarseSearch) * kCoarseSearchSide;
    for (int i = 0; i < kCoarseSearchSide; ++i) row[i] = lanes[i];
  }
}

}  // namespace uvd
