// SPDX-License-Identifier: BSD-3-Clause
// Range-and-spatial kernels: each lane's centre sample is replaced by the
// mean of the same-channel samples of a square window, each weighted by
// range_weight32 of its difference from the centre times a fixed weight for
// its place in the window. 3x3 with spatial_weight3, 5x5 with spatial_weight5.
#ifndef UVDENOISE_SRC_STRIP_ROWS_RANGE_SPATIAL_H_
#define UVDENOISE_SRC_STRIP_ROWS_RANGE_SPATIAL_H_

#include <cstddef>
#include <cstdint>

#include "job/chroma_layout.h"
#include "strip_rows/strip_row_kernel.h"
#include "tables/weight_tables.h"

namespace uvd {

// Window radius in rows and pairs.
inline constexpr int kRangeSpatial3Radius = 1;
inline constexpr int kRangeSpatial5Radius = 2;

// One lane. The centre is compared as it is and every product is formed at
// full width: a weight reaches 64 * 32, a product 64 * 32 * 255 (19 bits).
// The quotient is rounded to nearest, (V + W / 2) / W, so repeated passes
// keep a channel's mean where truncation would lower it by half a level
// each time. `spatial` holds (2 * radius + 1)^2 weights in window order.
inline uint8_t range_spatial_sample(const uint8_t* p, ptrdiff_t rowbytes, int radius,
                                    const uint8_t* spatial) {
  const int c = p[0];
  uint32_t weight_sum = 0;
  uint32_t weighted_sum = 0;
  int position = 0;
  for (int dr = -radius; dr <= radius; ++dr) {
    for (int dp = -radius; dp <= radius; ++dp) {
      const int x = sample_at(p, rowbytes, dr, dp);
      const int diff = abs_diff(x, c);
      const uint32_t range = diff < kRangeWeight32Size ? range_weight32[diff] : 0;
      const uint32_t w = range * spatial[position++];
      weight_sum += w;
      weighted_sum += w * static_cast<uint32_t>(x);
    }
  }
  // The centre always weighs 64 * 32, so the fallback never runs.
  if (weight_sum != 0) {
    return static_cast<uint8_t>((weighted_sum + weight_sum / 2) / weight_sum);
  }
  return static_cast<uint8_t>(c);
}

uint8_t range_spatial3_sample(const uint8_t* p, ptrdiff_t rowbytes);
uint8_t range_spatial5_sample(const uint8_t* p, ptrdiff_t rowbytes);

// Strip row kernels (see strip_row_kernel.h for the contract).
void range_spatial3_row_C(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst);
void range_spatial5_row_C(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst);
#if defined(UVD_HAVE_SSE41)
void range_spatial3_row_SSE41(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst);
void range_spatial5_row_SSE41(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst);
#endif
#if defined(UVD_HAVE_AVX2)
void range_spatial3_row_AVX2(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst);
void range_spatial5_row_AVX2(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst);
#endif
#if defined(UVD_HAVE_NEON)
void range_spatial3_row_NEON(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst);
void range_spatial5_row_NEON(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst);
#endif

// The variants the strip row driver and the frame helper run: the best
// enabled one, else the reference.
StripRowKernelFn select_range_spatial3_row();
StripRowKernelFn select_range_spatial5_row();

}  // namespace uvd

#endif  // UVDENOISE_SRC_STRIP_ROWS_RANGE_SPATIAL_H_
