// SPDX-License-Identifier: BSD-3-Clause
// AVX2 range-weighted means: four groups per step; the last one to three
// groups go to the SSE4.1 row, which every AVX2 CPU runs.
#include "cpu/avx2_helpers.h"
#include "strip_rows/range_mean_x86.h"
#include "tables/weight_tables.h"

namespace uvd {

void range_mean3_row_AVX2(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  range_mean3_row_x86<Avx2>(src, rowbytes, groups, Avx2::load_table16(range_weight16),
                            range_weight16[0], dst, range_mean3_row_SSE41);
}

void range_mean5_row_AVX2(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  range_mean_row_x86<Avx2, kRangeMean5Radius>(src, rowbytes, groups,
                                              Avx2::load_table32(range_weight32), range_weight32[0],
                                              dst, range_mean5_row_SSE41);
}

}  // namespace uvd
