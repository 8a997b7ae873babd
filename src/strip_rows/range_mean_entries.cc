// SPDX-License-Identifier: BSD-3-Clause
// The range-weighted mean entries: 3x3 (alg_1) and 5x5 (alg_2), each with
// the kernel and log line of its filter's row.
#include "registry/filter_registry.h"
#include "strip_rows/strip_row_driver.h"
#include "uv_denoise.h"

namespace uvd {
namespace {

constexpr const FilterInfo& kMean3 = filter_row(UV_FRAME_FILTER_MEAN3);
constexpr const FilterInfo& kMean5 = filter_row(UV_FRAME_FILTER_MEAN5);
static_assert(kMean3.entry.run == uv_proc_func_neon1, "neon1 runs the mean3 row");
static_assert(kMean5.entry.run == uv_proc_func_neon2, "neon2 runs the mean5 row");

}  // namespace
}  // namespace uvd

extern "C" UV_DENOISE_API int uv_proc_func_neon1(uv_proc_param* param) {
  using uvd::kMean3;
  return uvd::run_strip_rows(param, kMean3.row_kernel.select(), kMean3.entry.log_text);
}

extern "C" UV_DENOISE_API int uv_proc_func_neon2(uv_proc_param* param) {
  using uvd::kMean5;
  return uvd::run_strip_rows(param, kMean5.row_kernel.select(), kMean5.entry.log_text);
}
