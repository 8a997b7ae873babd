// SPDX-License-Identifier: BSD-3-Clause
// The x86 range-weighted mean rows, written once for SSE4.1 and AVX2:
// V::kBytes lanes per step, one load per window position giving that
// position's sample for every lane. Include only from a file built for V's
// instruction set, after V's helpers; everything here has internal linkage.
#ifndef UVDENOISE_SRC_STRIP_ROWS_RANGE_MEAN_X86_H_
#define UVDENOISE_SRC_STRIP_ROWS_RANGE_MEAN_X86_H_

#include <cstddef>
#include <cstdint>

#include "cpu/unroll.h"
#include "cpu/x86_ops.h"
#include "strip_rows/range_mean.h"
#include "strip_rows/strip_row_x86.h"

namespace uvd {
namespace {

// Products of at most 64 * 255 sum in 16 bits over four places; each such
// chunk is then widened into the 32-bit weighted sums.
inline constexpr int kPlacesPer16BitSum = 4;

// In both kernels below the centre differs from itself by 0, so it always
// weighs the table's first entry (`centre_weight`): its terms start the sums,
// and only the neighbours are looked up.
template <typename V, int kRadius, typename Table>
Reg<V> range_mean_lanes(const uint8_t* p, ptrdiff_t rowbytes, Table weights, int centre_weight) {
  constexpr int kNeighbours = (2 * kRadius + 1) * (2 * kRadius + 1) - 1;
  static_assert(kPlacesPer16BitSum % 2 == 0, "pairs of places must not straddle chunks");
  const Reg<V> c = V::load(p);
  // Weight sums and 16-bit chunk sums in the lanes of widen_lo8 and
  // widen_hi8; 32-bit weighted sums of the quarters that the 16-bit unpacks
  // then select. The packs at the end put every lane back in place.
  const Reg<V> centre_term[2] = {V::mullo16(V::widen_lo8(c), V::splat16(centre_weight)),
                                 V::mullo16(V::widen_hi8(c), V::splat16(centre_weight))};
  Reg<V> weight_sum[2] = {V::splat16(centre_weight), V::splat16(centre_weight)};
  Reg<V> weighted_sum[4] = {V::widen_lo16(centre_term[0]), V::widen_hi16(centre_term[0]),
                            V::widen_lo16(centre_term[1]), V::widen_hi16(centre_term[1])};
  Reg<V> chunk_sum[2] = {V::zero(), V::zero()};
  // Neighbours go to the multiply-adds in pairs; the first of a pair waits
  // here.
  Reg<V> held_x = V::zero(), held_w = V::zero();
  int n = 0;  // neighbours so far
  UVD_UNROLL_WINDOW
  for (int dr = -kRadius; dr <= kRadius; ++dr) {
    UVD_UNROLL_WINDOW
    for (int dp = -kRadius; dp <= kRadius; ++dp) {
      if (dr == 0 && dp == 0) continue;
      const Reg<V> x = V::load(p + dr * rowbytes + kBytesPerPair * dp);
      const Reg<V> w = lookup<V>(weights, V::abs_diff_u8(x, c));
      if (n++ % 2 == 0) {
        held_x = x, held_w = w;
        continue;
      }
      add_weights_of_two_places<V>(held_w, w, weight_sum);
      add_products_of_two_places<V>(held_x, held_w, x, w, chunk_sum);
      if (n % kPlacesPer16BitSum != 0 && n != kNeighbours) continue;
      for (int h = 0; h < 2; ++h) {
        weighted_sum[2 * h] = V::add32(weighted_sum[2 * h], V::widen_lo16(chunk_sum[h]));
        weighted_sum[2 * h + 1] = V::add32(weighted_sum[2 * h + 1], V::widen_hi16(chunk_sum[h]));
        chunk_sum[h] = V::zero();
      }
    }
  }
  static_assert(kNeighbours % 2 == 0, "every neighbour is paired");
  // The centre weighs 64, so no weight sum is 0.
  return weighted_means_u8<V>(weighted_sum, weight_sum);
}

// The 3x3 mean with range_weight16 keeps narrower sums: a weight sum is at
// most 9 * 17 = 153, a byte, and a weighted sum at most 153 * 255 = 39015,
// 16 bits.
template <typename V>
Reg<V> range_mean3_lanes(const uint8_t* p, ptrdiff_t rowbytes, typename V::Table16 weights,
                         int centre_weight) {
  const Reg<V> c = V::load(p);
  Reg<V> weight_sum = V::splat8(centre_weight);
  // Lanes of widen_lo8, widen_hi8.
  Reg<V> weighted_sum[2] = {V::mullo16(V::widen_lo8(c), V::splat16(centre_weight)),
                            V::mullo16(V::widen_hi8(c), V::splat16(centre_weight))};
  // The eight neighbours go to the multiply-add in pairs; the first of a
  // pair waits here.
  Reg<V> held_x = V::zero(), held_w = V::zero();
  int n = 0;  // neighbours so far
  UVD_UNROLL_WINDOW
  for (int dr = -kRangeMean3Radius; dr <= kRangeMean3Radius; ++dr) {
    UVD_UNROLL_WINDOW
    for (int dp = -kRangeMean3Radius; dp <= kRangeMean3Radius; ++dp) {
      if (dr == 0 && dp == 0) continue;
      const Reg<V> x = V::load(p + dr * rowbytes + kBytesPerPair * dp);
      const Reg<V> w = lookup<V>(weights, V::abs_diff_u8(x, c));
      weight_sum = V::add8(weight_sum, w);
      if (n++ % 2 == 0) {
        held_x = x, held_w = w;
      } else {
        add_products_of_two_places<V>(held_x, held_w, x, w, weighted_sum);
      }
    }
  }
  // The centre weighs 17, so no weight sum is 0.
  return V::pack_u16_to_u8(divide_u16<V>(weighted_sum[0], V::widen_lo8(weight_sum)),
                           divide_u16<V>(weighted_sum[1], V::widen_hi8(weight_sum)));
}

template <typename V>
void range_mean3_row_x86(const uint8_t* src, ptrdiff_t rowbytes, int groups,
                         typename V::Table16 weights, int centre_weight, uint8_t* dst,
                         StripRowKernelFn narrower_row) {
  strip_row_x86<V>(
      src, rowbytes, groups, dst,
      [=](const uint8_t* p) { return range_mean3_lanes<V>(p, rowbytes, weights, centre_weight); },
      narrower_row);
}

template <typename V, int kRadius, typename Table>
void range_mean_row_x86(const uint8_t* src, ptrdiff_t rowbytes, int groups, Table weights,
                        int centre_weight, uint8_t* dst, StripRowKernelFn narrower_row) {
  strip_row_x86<V>(
      src, rowbytes, groups, dst,
      [=](const uint8_t* p) {
        return range_mean_lanes<V, kRadius>(p, rowbytes, weights, centre_weight);
      },
      narrower_row);
}

}  // namespace
}  // namespace uvd

#endif  // UVDENOISE_SRC_STRIP_ROWS_RANGE_MEAN_X86_H_
