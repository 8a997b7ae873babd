// SPDX-License-Identifier: BSD-3-Clause
// Range-weighted mean kernels: each lane's centre sample is replaced by the
// mean of the same-channel samples of a square window, weighted by how close
// each is to the centre. 3x3 with range_weight16, 5x5 with range_weight32.
#ifndef UVDENOISE_SRC_STRIP_ROWS_RANGE_MEAN_H_
#define UVDENOISE_SRC_STRIP_ROWS_RANGE_MEAN_H_

#include <cstddef>
#include <cstdint>

#include "job/chroma_layout.h"
#include "strip_rows/strip_row_kernel.h"

namespace uvd {

// Window radius in rows and pairs.
inline constexpr int kRangeMean3Radius = 1;
inline constexpr int kRangeMean5Radius = 2;

// One lane: weights table[|x - c|], 0 at or past table_size.
inline uint8_t range_mean_sample(const uint8_t* p, ptrdiff_t rowbytes, int radius,
                                 const uint8_t* table, int table_size) {
  const int c = p[0];
  uint32_t weight_sum = 0;
  uint32_t weighted_sum = 0;
  for (int dr = -radius; dr <= radius; ++dr) {
    for (int dp = -radius; dp <= radius; ++dp) {
      const int x = sample_at(p, rowbytes, dr, dp);
      const int diff = abs_diff(x, c);
      const uint32_t w = diff < table_size ? table[diff] : 0;
      weight_sum += w;
      weighted_sum += w * static_cast<uint32_t>(x);
    }
  }
  if (weight_sum != 0) return static_cast<uint8_t>(weighted_sum / weight_sum);
  return static_cast<uint8_t>(c);
}

uint8_t range_mean3_sample(const uint8_t* p, ptrdiff_t rowbytes);
uint8_t range_mean5_sample(const uint8_t* p, ptrdiff_t rowbytes);

// Strip row kernels (see strip_row_kernel.h for the contract).
void range_mean3_row_C(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst);
void range_mean5_row_C(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst);
#if defined(UVD_HAVE_SSE41)
void range_mean3_row_SSE41(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst);
void range_mean5_row_SSE41(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst);
#endif
#if defined(UVD_HAVE_AVX2)
void range_mean3_row_AVX2(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst);
void range_mean5_row_AVX2(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst);
#endif
#if defined(UVD_HAVE_NEON)
void range_mean3_row_NEON(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst);
void range_mean5_row_NEON(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst);
#endif

// The variants the strip row driver and the frame helper run: the best
// enabled one, else the reference.
StripRowKernelFn select_range_mean3_row();
StripRowKernelFn select_range_mean5_row();

}  // namespace uvd

#endif  // UVDENOISE_SRC_STRIP_ROWS_RANGE_MEAN_H_
