// SPDX-License-Identifier: BSD-3-Clause
#include "strip_rows/range_mean.h"

#include "strip_rows/strip_row_kernel.h"
#include "tables/weight_tables.h"

namespace uvd {

// Fixes the radius and weight table of the shared per-lane mean for each window and applies it
// lane by lane as the reference rows, which also take an odd last group from SSE4.1.
uint8_t range_mean3_sample(const uint8_t* p, ptrdiff_t rowbytes) {
  return range_mean_sample(p, rowbytes, kRangeMean3Radius, range_weight16, kRangeWeight16Size);
}

uint8_t range_mean5_sample(const uint8_t* p, ptrdiff_t rowbytes) {
  // With weights up to 64, the weighted sum reaches at most 25 * 64 * 255 = 408000, well inside 32
  // bits.
  return range_mean_sample(p, rowbytes, kRangeMean5Radius, range_weight32, kRangeWeight32Size);
}

void range_mean3_row_C(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  filter_row_per_lane<range_mean3_sample>(src, rowbytes, groups, dst);
}

void range_mean5_row_C(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  filter_row_per_lane<range_mean5_sample>(src, rowbytes, groups, dst);
}

}  // namespace uvd
