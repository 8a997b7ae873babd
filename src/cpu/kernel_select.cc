#include "cpu/kernel_select.h"

#include "cpu/cpu_features.h"

namespace uvd {

MultiscaleRowFn select_multiscale_row() {
  MultiscaleRowFn row = multiscale_row_C;
#if defined(UVD_HAVE_NEON)
  if (enabled_cpu_features() & kCpuNeon) row = multiscale_row_NEON;
#endif
  return row;
}

}  // namespace uvd
