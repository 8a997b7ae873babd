// SPDX-License-Identifier: BSD-3-Clause
#include "cpu/best_enabled.h"
#include "multiscale/multiscale_row.h"

namespace uvd {

// Supplies the registry's multiscale row; the entry calls it once, before its row loop.
MultiscaleRowFn select_multiscale_row() {
  return best_enabled<MultiscaleRowFn>(UVD_KERNEL_FAMILY(multiscale_row));
}

}  // namespace uvd
