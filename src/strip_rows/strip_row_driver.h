// The frame shared by the strip row filters: two-row edge bands, 24-byte
// side margins copied unchanged, and the middle of every filtered row handed
// to a kernel in 8-byte groups.
#ifndef UVDENOISE_SRC_STRIP_ROWS_STRIP_ROW_DRIVER_H_
#define UVDENOISE_SRC_STRIP_ROWS_STRIP_ROW_DRIVER_H_

#include <cstddef>
#include <cstdint>

#include "job/strip_geometry.h"
#include "uv_denoise.h"

namespace uvd {

// Filters `groups` consecutive groups. `src` points at the first byte of the
// first group inside a filtered row (two rows of the strip above and below
// it, 24 bytes to either row end); 8 * groups bytes go to `dst`.
using StripRowKernelFn = void (*)(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst);

// A row kernel from a per-lane filter that reads the lane's neighbourhood
// around p: the portable reference of every strip row kernel.
template <uint8_t (*kSample)(const uint8_t* p, ptrdiff_t rowbytes)>
void filter_row_per_lane(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  for (ptrdiff_t i = 0; i < ptrdiff_t{groups} * kGroupBytes; ++i)
    dst[i] = kSample(src + i, rowbytes);
}

// Runs one strip row filter over the strip of `param`: output fields, edge
// bands, margins, the kernel over every group, then the post and the log
// line (when log_text is not null). Returns 0, or 1 for a refused geometry.
int run_strip_rows(uv_proc_param* param, StripRowKernelFn kernel, const char* log_text);

}  // namespace uvd

#endif  // UVDENOISE_SRC_STRIP_ROWS_STRIP_ROW_DRIVER_H_
