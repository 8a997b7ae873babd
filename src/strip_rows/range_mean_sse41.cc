// SPDX-License-Identifier: BSD-3-Clause
// SSE4.1 range-weighted means: two groups per step; an odd last group goes
// to the reference, which is built for the baseline.
#include "cpu/sse41_helpers.h"
#include "strip_rows/range_mean_x86.h"
#include "tables/weight_tables.h"

namespace uvd {

void range_mean3_row_SSE41(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  range_mean3_row_x86<Sse41>(src, rowbytes, groups, Sse41::load_table16(range_weight16),
                             range_weight16[0], dst, range_mean3_row_C);
}

void range_mean5_row_SSE41(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  range_mean_row_x86<Sse41, kRangeMean5Radius>(src, rowbytes, groups,
                                               Sse41::load_table32(range_weight32),
                                               range_weight32[0], dst, range_mean5_row_C);
}

}  // namespace uvd
