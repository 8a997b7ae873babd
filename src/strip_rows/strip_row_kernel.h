// SPDX-License-Identifier: BSD-3-Clause
// The strip row kernels' interface: what the strip row entries' driver and
// the frame helper hand a kernel, and what it may read and write.
#ifndef UVDENOISE_SRC_STRIP_ROWS_STRIP_ROW_KERNEL_H_
#define UVDENOISE_SRC_STRIP_ROWS_STRIP_ROW_KERNEL_H_

#include <cstddef>
#include <cstdint>

#include "job/strip_geometry.h"

namespace uvd {

// Filters `groups` consecutive 8-byte groups (kGroupBytes: 4 pairs) of one
// row into `dst`, writing exactly 8 * groups bytes there and nothing else.
// `src` points at the first byte of the first group; `rowbytes` steps from
// one row to the next. A kernel of window radius R (its filter's reach)
// reads the R rows above and below the row and, in each of those 2R + 1
// rows, the bytes from 2R before src to 2R past the last group's end, and
// nothing outside them. The entries' strip frame gives more than any
// kernel reads (two rows, 24 bytes); the frame helper's padded copies hold
// exactly that.
using StripRowKernelFn = void (*)(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst);

// A row kernel from a per-lane filter that reads the lane's neighbourhood
// around p: the portable reference of every strip row kernel.
template <uint8_t (*kSample)(const uint8_t* p, ptrdiff_t rowbytes)>
void filter_row_per_lane(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  for (ptrdiff_t i = 0; i < ptrdiff_t{groups} * kGroupBytes; ++i)
    dst[i] = kSample(src + i, rowbytes);
}

}  // namespace uvd

#endif  // UVDENOISE_SRC_STRIP_ROWS_STRIP_ROW_KERNEL_H_
