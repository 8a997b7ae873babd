// SPDX-License-Identifier: BSD-3-Clause
// Row kernels of the multi-scale filter. `src` points at the first sample
// of a row to filter (pair 12 of the entry's border-padded row); `pairs`
// pairs are classified and filtered, and exactly 2 * pairs bytes are
// written to `dst`. A kernel reads the 12 rows above and below the row and,
// in each, the 12 pairs (kMultiscaleBorder) before src and after the last
// pair, and nothing outside them: the entry's border and the frame
// helper's padded copies hold exactly that.
#ifndef UVDENOISE_SRC_MULTISCALE_MULTISCALE_ROW_H_
#define UVDENOISE_SRC_MULTISCALE_MULTISCALE_ROW_H_

#include <cstddef>
#include <cstdint>

#include "job/strip_geometry.h"
#include "multiscale/dilated_range_filter.h"
#include "multiscale/scale_classify.h"

namespace uvd {

// Pairs classified together by the vector kernels.
inline constexpr int kMultiscaleRunPairs = 8;

using MultiscaleRowFn = void (*)(const uint8_t* src, ptrdiff_t rowbytes, int pairs,
                                 FlatnessMultipliers m, uint8_t* dst);

void multiscale_row_C(const uint8_t* src, ptrdiff_t rowbytes, int pairs, FlatnessMultipliers m,
                      uint8_t* dst);
#if defined(UVD_HAVE_SSE41)
void multiscale_row_SSE41(const uint8_t* src, ptrdiff_t rowbytes, int pairs, FlatnessMultipliers m,
                          uint8_t* dst);
#endif
#if defined(UVD_HAVE_AVX2)
void multiscale_row_AVX2(const uint8_t* src, ptrdiff_t rowbytes, int pairs, FlatnessMultipliers m,
                         uint8_t* dst);
#endif
#if defined(UVD_HAVE_NEON)
void multiscale_row_NEON(const uint8_t* src, ptrdiff_t rowbytes, int pairs, FlatnessMultipliers m,
                         uint8_t* dst);
#endif

// Classifies and filters one sample: the per-sample result every variant
// gives, also used by the vector kernels for a row's last partial run.
inline uint8_t multiscale_sample(const uint8_t* p, ptrdiff_t rowbytes, FlatnessMultipliers m) {
  return dilated_range_mean(p, rowbytes, classify_step(p, rowbytes, m));
}

// Filters `pairs` pairs one sample at a time, even channel then odd.
inline void multiscale_pairs(const uint8_t* src, ptrdiff_t rowbytes, int pairs,
                             FlatnessMultipliers m, uint8_t* dst) {
  for (ptrdiff_t i = 0; i < ptrdiff_t{kBytesPerPair} * pairs; ++i) {
    dst[i] = multiscale_sample(src + i, rowbytes, m);
  }
}

// The variant the entry and the frame helper run: the best enabled one,
// else the reference.
MultiscaleRowFn select_multiscale_row();

}  // namespace uvd

#endif  // UVDENOISE_SRC_MULTISCALE_MULTISCALE_ROW_H_
