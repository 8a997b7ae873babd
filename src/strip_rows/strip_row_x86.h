// SPDX-License-Identifier: BSD-3-Clause
// Pieces shared by the x86 strip row kernels (range_mean_x86.h,
// range_spatial_x86.h): the quotients of the lane sums, truncated or
// rounded, and the walk over a row. Include only from a file built for V's
// instruction set, after V's helpers; everything here has internal linkage.
#ifndef UVDENOISE_SRC_STRIP_ROWS_STRIP_ROW_X86_H_
#define UVDENOISE_SRC_STRIP_ROWS_STRIP_ROW_X86_H_

#include <cstddef>
#include <cstdint>

#include "cpu/x86_ops.h"
#include "strip_rows/strip_row_kernel.h"

namespace uvd {
namespace {

// Weighted means of V::kBytes lanes as bytes. weight_sum[h] holds the 16-bit
// weight sums of the lanes that widen_lo8 (h 0) or widen_hi8 (h 1) selects;
// weighted_sum[2h] and [2h + 1] the 32-bit weighted sums of the quarters
// that widen_lo16 and widen_hi16 then select. No weight sum may be 0 and
// every weighted sum must stay below 2^24, where the quotient is exact.
template <typename V>
__attribute__((always_inline)) inline Reg<V> weighted_means_u8(const Reg<V> weighted_sum[4],
                                                               const Reg<V> weight_sum[2]) {
  Reg<V> quotient[4];
  for (int h = 0; h < 2; ++h) {
    quotient[2 * h] = V::divide_u32(weighted_sum[2 * h], V::widen_lo16(weight_sum[h]));
    quotient[2 * h + 1] = V::divide_u32(weighted_sum[2 * h + 1], V::widen_hi16(weight_sum[h]));
  }
  return V::pack_u16_to_u8(V::pack_u32_to_u16(quotient[0], quotient[1]),
                           V::pack_u32_to_u16(quotient[2], quotient[3]));
}

// Rounded weighted means, (V + W / 2) / W, lanes as in weighted_means_u8,
// for weighted sums V of at most 255 * W and weight sums W from 1 to 2^16 - 1.
// The float quotient of D = V + W / 2 is exact: D < 256 * W, so the quotient
// q is at most 255; D is at most 255 * 49408 + 24704 = 12623744 for the
// largest weight sum of any kernel (64 * 772), below 2^24, so D and W
// convert exactly; D / W = q + r / W with r < W lies in [q, q + 1 - 1 / W],
// below q + 1 - 2^-16, which like q is a float (24 bits reach 2^-16 below
// 256), and the correctly rounded division stays between them, so
// truncation gives q.
template <typename V>
__attribute__((always_inline)) inline Reg<V> rounded_weighted_means_u8(const Reg<V> weighted_sum[4],
                                                                       const Reg<V> weight_sum[2]) {
  Reg<V> rounded_sum[4];
  for (int h = 0; h < 2; ++h) {
    const Reg<V> half = V::template shift_right16<1>(weight_sum[h]);
    rounded_sum[2 * h] = V::add32(weighted_sum[2 * h], V::widen_lo16(half));
    rounded_sum[2 * h + 1] = V::add32(weighted_sum[2 * h + 1], V::widen_hi16(half));
  }
  return weighted_means_u8<V>(rounded_sum, weight_sum);
}

// Filters whole vectors of lanes with `lanes(p)` and hands the remaining
// groups to `narrower_row`, built for an instruction set that every CPU
// running V has.
template <typename V, typename LanesFn>
void strip_row_x86(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst, LanesFn lanes,
                   StripRowKernelFn narrower_row) {
  const ptrdiff_t bytes = ptrdiff_t{groups} * kGroupBytes;
  ptrdiff_t i = 0;
  for (; i + V::kBytes <= bytes; i += V::kBytes) V::store(dst + i, lanes(src + i));
  if (i < bytes) {
    narrower_row(src + i, rowbytes, static_cast<int>((bytes - i) / kGroupBytes), dst + i);
  }
}

}  // namespace
}  // namespace uvd

#endif  // UVDENOISE_SRC_STRIP_ROWS_STRIP_ROW_X86_H_
