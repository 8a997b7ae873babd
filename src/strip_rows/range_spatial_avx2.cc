// SPDX-License-Identifier: BSD-3-Clause
// AVX2 range-and-spatial filters: four groups per step; the last one to
// three groups go to the SSE4.1 row, which every AVX2 CPU runs.
#include "cpu/avx2_helpers.h"
#include "strip_rows/range_spatial_x86.h"

namespace uvd {

void range_spatial3_row_AVX2(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  range_spatial_row_x86<Avx2, kRangeSpatial3Radius>(src, rowbytes, groups, dst,
                                                    range_spatial3_row_SSE41);
}

void range_spatial5_row_AVX2(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  range_spatial_row_x86<Avx2, kRangeSpatial5Radius>(src, rowbytes, groups, dst,
                                                    range_spatial5_row_SSE41);
}

}  // namespace uvd
