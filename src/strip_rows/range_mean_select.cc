// SPDX-License-Identifier: BSD-3-Clause
#include "cpu/best_enabled.h"
#include "strip_rows/range_mean.h"

namespace uvd {

// Chooses the row kernel for each mean window from its family of variants, the reference being the
// fallback.
StripRowKernelFn select_range_mean3_row() {
  return best_enabled<StripRowKernelFn>(UVD_KERNEL_FAMILY(range_mean3_row));
}

StripRowKernelFn select_range_mean5_row() {
  return best_enabled<StripRowKernelFn>(UVD_KERNEL_FAMILY(range_mean5_row));
}

}  // namespace uvd
