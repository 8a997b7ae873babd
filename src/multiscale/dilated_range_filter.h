// SPDX-License-Identifier: BSD-3-Clause
// The dilated range filter: a 3x3 same-channel window whose samples lie
// `step` rows and pairs apart, each weighted by range_weight16 of its
// difference to the centre.
#ifndef UVDENOISE_SRC_MULTISCALE_DILATED_RANGE_FILTER_H_
#define UVDENOISE_SRC_MULTISCALE_DILATED_RANGE_FILTER_H_

#include <cstddef>
#include <cstdint>

#include "job/chroma_layout.h"
#include "tables/weight_tables.h"

namespace uvd {

inline uint8_t dilated_range_mean(const uint8_t* p, ptrdiff_t rowbytes, int step) {
  const int c = p[0];
  int32_t weight_sum = 0;
  int32_t weighted_sum = 0;
  for (int a = -1; a <= 1; ++a) {
    for (int b = -1; b <= 1; ++b) {
      const int x = sample_at(p, rowbytes, a * step, b * step);
      const int diff = abs_diff(x, c);
      const int w = diff < kRangeWeight16Size ? range_weight16[diff] : 0;
      weight_sum += w;
      weighted_sum += w * x;
    }
  }
  if (weight_sum > 0) return static_cast<uint8_t>(weighted_sum / weight_sum);
  return static_cast<uint8_t>(c);
}

}  // namespace uvd

#endif  // UVDENOISE_SRC_MULTISCALE_DILATED_RANGE_FILTER_H_
