// SPDX-License-Identifier: BSD-3-Clause
#include "tables/weight_tables.h"

namespace uvd {

const uint8_t range_weight16[kRangeWeight16Size] = {17, 15, 12, 10, 8, 7, 5, 4,
                                                    3,  2,  2,  1,  1, 0, 0, 0};

// The peak must stay at 64: four products reach 4 * 64 * 255 = 65280, and a peak of 65 would
// overflow the kernels' 16-bit sums.
const uint8_t range_weight32[kRangeWeight32Size] = {64, 63, 62, 61, 59, 56, 53, 50, 46, 42, 38,
                                                    34, 31, 27, 24, 20, 17, 15, 12, 10, 8,  7,
                                                    5,  4,  3,  2,  2,  1,  1,  0,  0,  0};

}  // namespace uvd
