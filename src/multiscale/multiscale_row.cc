// SPDX-License-Identifier: BSD-3-Clause
#include "multiscale/multiscale_row.h"

namespace uvd {

// Gives the per-sample filter an address to use as a MultiscaleRowFn; zero pairs write nothing.
void multiscale_row_C(const uint8_t* src, ptrdiff_t rowbytes, int pairs, FlatnessMultipliers m,
                      uint8_t* dst) {
  multiscale_pairs(src, rowbytes, pairs, m, dst);
}

}  // namespace uvd
