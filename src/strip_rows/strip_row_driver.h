// SPDX-License-Identifier: BSD-3-Clause
// The frame shared by the strip row filters: two-row edge bands, 24-byte
// side margins copied unchanged, and the middle of every filtered row handed
// to a kernel in 8-byte groups.
#ifndef UVDENOISE_SRC_STRIP_ROWS_STRIP_ROW_DRIVER_H_
#define UVDENOISE_SRC_STRIP_ROWS_STRIP_ROW_DRIVER_H_

#include "strip_rows/strip_row_kernel.h"
#include "uv_denoise.h"

namespace uvd {

// Runs one strip row filter over the strip of `param`: output fields, edge
// bands, margins, the kernel over every group, then the post and the log
// line (when log_text is not null). Returns 0, or 1 for a refused geometry.
int run_strip_rows(uv_proc_param* param, StripRowKernelFn kernel, const char* log_text);

}  // namespace uvd

#endif  // UVDENOISE_SRC_STRIP_ROWS_STRIP_ROW_DRIVER_H_
