// SPDX-License-Identifier: BSD-3-Clause
#include "strip_rows/range_spatial.h"

#include "strip_rows/strip_row_kernel.h"

namespace uvd {

// Pairs each window radius with its table of place weights and runs the shared per-lane filter
// over a row as the reference kernels.
uint8_t range_spatial3_sample(const uint8_t* p, ptrdiff_t rowbytes) {
  return range_spatial_sample(p, rowbytes, kRangeSpatial3Radius, spatial_weight3);
}

uint8_t range_spatial5_sample(const uint8_t* p, ptrdiff_t rowbytes) {
  // Table and radius must change together: radius 2 reads (2 * 2 + 1)^2 = 25 weights in sequence.
  return range_spatial_sample(p, rowbytes, kRangeSpatial5Radius, spatial_weight5);
}

void range_spatial3_row_C(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  filter_row_per_lane<range_spatial3_sample>(src, rowbytes, groups, dst);
}

void range_spatial5_row_C(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  filter_row_per_lane<range_spatial5_sample>(src, rowbytes, groups, dst);
}

}  // namespace uvd
