// SPDX-License-Identifier: BSD-3-Clause
#include "cpu/best_enabled.h"
#include "strip_rows/range_spatial.h"

namespace uvd {

// Each selector hands its own window size's kernel family to best_enabled and returns the chosen
// row function as a plain pointer.
StripRowKernelFn select_range_spatial3_row() {
  return best_enabled<StripRowKernelFn>(UVD_KERNEL_FAMILY(range_spatial3_row));
}

StripRowKernelFn select_range_spatial5_row() {
  return best_enabled<StripRowKernelFn>(UVD_KERNEL_FAMILY(range_spatial5_row));
}

}  // namespace uvd
