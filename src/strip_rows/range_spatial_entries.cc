// SPDX-License-Identifier: BSD-3-Clause
// The range-and-spatial entries: 3x3 (725) and 5x5 (730), each with the
// kernel and log line (none) of its filter's row.
#include "registry/filter_registry.h"
#include "strip_rows/strip_row_driver.h"
#include "uv_denoise.h"

namespace uvd {
namespace {

constexpr const FilterInfo& kBilateral3 = filter_row(UV_FRAME_FILTER_BILATERAL3);
constexpr const FilterInfo& kBilateral5 = filter_row(UV_FRAME_FILTER_BILATERAL5);
static_assert(kBilateral3.entry.run == uv_proc_func_neon725, "neon725 runs the bilateral3 row");
static_assert(kBilateral5.entry.run == uv_proc_func_neon730, "neon730 runs the bilateral5 row");

}  // namespace
}  // namespace uvd

extern "C" UV_DENOISE_API int uv_proc_func_neon725(uv_proc_param* param) {
  using uvd::kBilateral3;
  return uvd::run_strip_rows(param, kBilateral3.row_kernel.select(), kBilateral3.entry.log_text);
}

extern "C" UV_DENOISE_API int uv_proc_func_neon730(uv_proc_param* param) {
  using uvd::kBilateral5;
  return uvd::run_strip_rows(param, kBilateral5.row_kernel.select(), kBilateral5.entry.log_text);
}
