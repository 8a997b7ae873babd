// SPDX-License-Identifier: BSD-3-Clause
// SSE4.1 range-and-spatial filters: two groups per step; an odd last group
// goes to the reference, which is built for the baseline.
#include "cpu/sse41_helpers.h"
#include "strip_rows/range_spatial_x86.h"

namespace uvd {

void range_spatial3_row_SSE41(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  range_spatial_row_x86<Sse41, kRangeSpatial3Radius>(src, rowbytes, groups, dst,
                                                     range_spatial3_row_C);
}

void range_spatial5_row_SSE41(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  range_spatial_row_x86<Sse41, kRangeSpatial5Radius>(src, rowbytes, groups, dst,
                                                     range_spatial5_row_C);
}

}  // namespace uvd
