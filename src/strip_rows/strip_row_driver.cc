// SPDX-License-Identifier: BSD-3-Clause
#include "strip_rows/strip_row_driver.h"

#include <cstring>

#include "job/chroma_layout.h"
#include "job/job_contract.h"

namespace uvd {
namespace {

// Below these a loop count would be negative: the middle of a row needs its
// two margins, and the filtered rows need a band above and below.
constexpr uint32_t kMinWidth = 2 * kSideMarginBytes;
constexpr uint32_t kMinHeight = 2 * 2 * kBandRows;

bool is_group_multiple(size_t rowbytes) { return rowbytes % kGroupBytes == 0; }

void filter_row(const uint8_t* src, size_t rowbytes, int groups, StripRowKernelFn kernel,
                uint8_t* dst) {
  const size_t tail = rowbytes - kSideMarginBytes;
  std::memcpy(dst, src, kSideMarginBytes);
  kernel(src + kSideMarginBytes, static_cast<ptrdiff_t>(rowbytes), groups, dst + kSideMarginBytes);
  std::memcpy(dst + tail, src + tail, kSideMarginBytes);
}

}  // namespace

int run_strip_rows(uv_proc_param* param, StripRowKernelFn kernel, const char* log_text) {
  set_out_fields(param, kStripRowsOutHeight);
  if (param->width < kMinWidth || param->height < kMinHeight) return 1;

  const size_t rowbytes = rowbytes_of(param->width);
  const size_t band_bytes = kBandRows * rowbytes;
  const uint32_t rows = param->height / 2;
  const uint8_t* src = param->src + band_bytes;
  uint8_t* dst = param->dst;

  if (param->strip_pos == UV_STRIP_TOP) {
    std::memcpy(dst, param->src, band_bytes);
    dst += band_bytes;
  }
  // Comes after the top band on purpose: a refused top strip has its band.
  if (!is_group_multiple(rowbytes)) return 1;

  const int groups = static_cast<int>((rowbytes - 2 * kSideMarginBytes) / kGroupBytes);
  for (uint32_t r = 0; r < rows - 2 * kBandRows; ++r) {
    filter_row(src, rowbytes, groups, kernel, dst);
    src += rowbytes;
    dst += rowbytes;
  }

  if (param->strip_pos == UV_STRIP_BOTTOM) std::memcpy(dst, src, band_bytes);

  finish_accepted_call(log_text);
  return 0;
}

}  // namespace uvd
