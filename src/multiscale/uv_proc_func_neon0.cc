// SPDX-License-Identifier: BSD-3-Clause
// Border-padded multi-scale filter: src carries a 12-sample border on every
// side; dst receives the filtered interior, packed row after row. The
// kernel and the log line are those of the filter's row.
#include <cstddef>
#include <cstdint>

#include "job/chroma_layout.h"
#include "job/job_contract.h"
#include "multiscale/multiscale_row.h"
#include "registry/filter_registry.h"
#include "uv_denoise.h"

namespace uvd {
namespace {

constexpr const FilterInfo& kMultiscale = filter_row(UV_FRAME_FILTER_MULTISCALE);
static_assert(kMultiscale.entry.run == uv_proc_func_neon0, "neon0 runs the multiscale row");

// Below these the interior would have a negative size: 12 pairs of border
// on each side, 12 chroma rows (24 luma rows) above and below.
constexpr uint32_t kBorderBytes = kMultiscaleBorderBytes;
constexpr uint32_t kMinWidth = 2 * kBorderBytes;
constexpr uint32_t kMinHeight = 2 * 2 * kMultiscaleBorder;

FlatnessMultipliers multipliers_of(const uv_proc_param& param) {
  return {static_cast<uint16_t>(param.thr4), static_cast<uint16_t>(param.thr8),
          static_cast<uint16_t>(param.thr12)};
}

}  // namespace
}  // namespace uvd

extern "C" UV_DENOISE_API int uv_proc_func_neon0(uv_proc_param* param) {
  using namespace uvd;
  set_out_fields(param, kMultiscaleOutHeight);
  if (param->width < kMinWidth || param->height < kMinHeight) return 1;

  const size_t rowbytes = rowbytes_of(param->width);
  const uint32_t interior_rows = param->height / 2 - 2 * kMultiscaleBorder;
  const int interior_pairs = static_cast<int>(param->width / 2) - 2 * kMultiscaleBorder;
  const size_t out_rowbytes = rowbytes - 2 * kBorderBytes;

  if (interior_pairs > 0) {
    const MultiscaleRowFn filter_interior_row = kMultiscale.multiscale.select();
    const FlatnessMultipliers m = multipliers_of(*param);
    const uint8_t* src_row = param->src + kMultiscaleBorder * rowbytes + kBorderBytes;
    uint8_t* dst_row = param->dst;
    for (uint32_t i = 0; i < interior_rows; ++i) {
      filter_interior_row(src_row, static_cast<ptrdiff_t>(rowbytes), interior_pairs, m, dst_row);
      src_row += rowbytes;
      dst_row += out_rowbytes;
    }
  }

  finish_accepted_call(kMultiscale.entry.log_text);
  return 0;
}
