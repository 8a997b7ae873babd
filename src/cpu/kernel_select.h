// The one place that picks a kernel variant: the best enabled one, else the
// portable reference.
#ifndef UVDENOISE_SRC_CPU_KERNEL_SELECT_H_
#define UVDENOISE_SRC_CPU_KERNEL_SELECT_H_

#include "multiscale/multiscale_row.h"
#include "strip_rows/strip_row_driver.h"

namespace uvd {

MultiscaleRowFn select_multiscale_row();
StripRowKernelFn select_range_mean3_row();
StripRowKernelFn select_range_mean5_row();
StripRowKernelFn select_range_spatial3_row();
StripRowKernelFn select_range_spatial5_row();

}  // namespace uvd

#endif  // UVDENOISE_SRC_CPU_KERNEL_SELECT_H_
