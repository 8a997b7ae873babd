// The range-and-spatial entries: 3x3 (725) and 5x5 (730). Neither logs.
#include "strip_rows/range_spatial.h"
#include "strip_rows/strip_row_driver.h"
#include "uv_denoise.h"

extern "C" UV_DENOISE_API int uv_proc_func_neon725(uv_proc_param* param) {
  return uvd::run_strip_rows(param, uvd::select_range_spatial3_row(), nullptr);
}

extern "C" UV_DENOISE_API int uv_proc_func_neon730(uv_proc_param* param) {
  return uvd::run_strip_rows(param, uvd::select_range_spatial5_row(), nullptr);
}
