// SPDX-License-Identifier: BSD-3-Clause
// AVX2 multi-scale row: runs of 16 pairs; what is left goes to the SSE4.1
// row, which every AVX2 CPU runs.
#include "cpu/avx2_helpers.h"
#include "multiscale/multiscale_row_x86.h"

namespace uvd {

void multiscale_row_AVX2(const uint8_t* src, ptrdiff_t rowbytes, int pairs, FlatnessMultipliers m,
                         uint8_t* dst) {
  multiscale_row_x86<Avx2>(src, rowbytes, pairs, m, dst, multiscale_row_SSE41);
}

}  // namespace uvd
