#include "cpu/kernel_select.h"

#include "cpu/cpu_features.h"
#include "strip_rows/range_mean.h"

namespace uvd {

// The NEON variant when NEON is enabled, else the portable reference. On
// builds without NEON the variant's name is never looked at.
#if defined(UVD_HAVE_NEON)
#define UVD_PICK(reference, neon) ((enabled_cpu_features() & kCpuNeon) ? (neon) : (reference))
#else
#define UVD_PICK(reference, neon) (reference)
#endif

MultiscaleRowFn select_multiscale_row() { return UVD_PICK(multiscale_row_C, multiscale_row_NEON); }

StripRowKernelFn select_range_mean3_row() {
  return UVD_PICK(range_mean3_row_C, range_mean3_row_NEON);
}

StripRowKernelFn select_range_mean5_row() {
  return UVD_PICK(range_mean5_row_C, range_mean5_row_NEON);
}

#undef UVD_PICK

}  // namespace uvd
