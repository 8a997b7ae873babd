// The x86 range-and-spatial rows, written once for SSE4.1 and AVX2:
// V::kBytes lanes per step, one load per window position giving that
// position's sample for every lane. Include only from a file built for V's
// instruction set, after V's helpers; everything here has internal linkage.
#ifndef UVDENOISE_SRC_STRIP_ROWS_RANGE_SPATIAL_X86_H_
#define UVDENOISE_SRC_STRIP_ROWS_RANGE_SPATIAL_X86_H_

#include <cstddef>
#include <cstdint>

#include "cpu/x86_ops.h"
#include "strip_rows/range_spatial.h"
#include "strip_rows/strip_row_x86.h"

namespace uvd {
namespace {

template <typename V, int kRadius>
Reg<V> range_spatial_lanes(const uint8_t* p, ptrdiff_t rowbytes, typename V::Table32 range,
                           const uint8_t* spatial) {
  const Reg<V> c = V::load(p);
  // Weight sums of the lanes that the low and the high byte unpacks select
  // (at most 64 times the sum of the spatial weights, 772 for 5x5: 16 bits);
  // weighted sums of the quarters that the 16-bit unpacks then select. The
  // packs at the end put every lane back in place.
  Reg<V> weight_sum[2] = {V::zero(), V::zero()};
  Reg<V> weighted_sum[4] = {V::zero(), V::zero(), V::zero(), V::zero()};
  int position = 0;
  for (int dr = -kRadius; dr <= kRadius; ++dr) {
    for (int dp = -kRadius; dp <= kRadius; ++dp) {
      const Reg<V> x = V::load(p + dr * rowbytes + kBytesPerPair * dp);
      const Reg<V> range_w = lookup<V>(range, V::abs_diff_u8(x, c));
      const Reg<V> spatial_w = V::splat16(spatial[position++]);
      // Weights reach 64 * 32 and fit 16 bits; products need up to 19 bits,
      // so they are joined from the low and high halves of the 16-bit product.
      const Reg<V> w16[2] = {V::mullo16(V::widen_lo8(range_w), spatial_w),
                             V::mullo16(V::widen_hi8(range_w), spatial_w)};
      const Reg<V> x16[2] = {V::widen_lo8(x), V::widen_hi8(x)};
      for (int h = 0; h < 2; ++h) {
        weight_sum[h] = V::add16(weight_sum[h], w16[h]);
        const Reg<V> low = V::mullo16(w16[h], x16[h]);
        const Reg<V> high = V::mulhi_u16(w16[h], x16[h]);
        weighted_sum[2 * h] = V::add32(weighted_sum[2 * h], V::join_lo16(low, high));
        weighted_sum[2 * h + 1] = V::add32(weighted_sum[2 * h + 1], V::join_hi16(low, high));
      }
    }
  }
  // The centre always weighs 64 * 32, so no weight sum is 0; the weighted
  // sums stay below 2^24, where the quotient is exact.
  return weighted_means_u8<V>(weighted_sum, weight_sum);
}

template <typename V, int kRadius>
void range_spatial_row_x86(const uint8_t* src, ptrdiff_t rowbytes, int groups,
                           const uint8_t* spatial, uint8_t* dst, StripRowKernelFn narrower_row) {
  const typename V::Table32 range = V::load_table32(range_weight32);
  strip_row_x86<V>(
      src, rowbytes, groups, dst,
      [=](const uint8_t* p) {
        return range_spatial_lanes<V, kRadius>(p, rowbytes, range, spatial);
      },
      narrower_row);
}

}  // namespace
}  // namespace uvd

#endif  // UVDENOISE_SRC_STRIP_ROWS_RANGE_SPATIAL_X86_H_
