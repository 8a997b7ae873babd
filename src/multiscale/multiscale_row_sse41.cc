// SPDX-License-Identifier: BSD-3-Clause
// SSE4.1 multi-scale row: runs of 8 pairs; a partial run goes to the
// reference, which is built for the baseline.
#include "cpu/sse41_helpers.h"
#include "multiscale/multiscale_row_x86.h"

namespace uvd {

void multiscale_row_SSE41(const uint8_t* src, ptrdiff_t rowbytes, int pairs, FlatnessMultipliers m,
                          uint8_t* dst) {
  multiscale_row_x86<Sse41>(src, rowbytes, pairs, m, dst, multiscale_row_C);
}

}  // namespace uvd
