// The range-weighted mean entries: 3x3 (alg_1) and 5x5 (alg_2).
#include "strip_rows/range_mean.h"
#include "strip_rows/strip_row_driver.h"
#include "uv_denoise.h"

extern "C" UV_DENOISE_API int uv_proc_func_neon1(uv_proc_param* param) {
  return uvd::run_strip_rows(param, uvd::select_range_mean3_row(), "[UV_denoise] alg_1 called!\n");
}

extern "C" UV_DENOISE_API int uv_proc_func_neon2(uv_proc_param* param) {
  return uvd::run_strip_rows(param, uvd::select_range_mean5_row(), "[UV_denoise] alg_2 called!\n");
}
