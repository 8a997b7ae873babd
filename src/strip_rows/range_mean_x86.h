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

template <typename V, int kRadius, typename Table>
Reg<V> range_mean_lanes(const uint8_t* p, ptrdiff_t rowbytes, Table weights) {
  constexpr int kPlaces = (2 * kRadius + 1) * (2 * kRadius + 1);
  static_assert(kPlacesPer16BitSum % 2 == 0, "pairs of places must not straddle chunks");
  const Reg<V> c = V::load(p);
  // Weight sums and 16-bit chunk sums in the lanes of widen_lo8 and
  // widen_hi8; 32-bit weighted sums of the quarters that the 16-bit unpacks
  // then select. The packs at the end put every lane back in place.
  Reg<V> weight_sum[2] = {V::zero(), V::zero()};
  Reg<V> chunk_sum[2] = {V::zero(), V::zero()};
  Reg<V> weighted_sum[4] = {V::zero(), V::zero(), V::zero(), V::zero()};
  // Places go to the multiply-adds in pairs; the first of a pair waits here.
  Reg<V> held_x = V::zero(), held_w = V::zero();
  int place = 0;
  UVD_UNROLL_WINDOW
  for (int dr = -kRadius; dr <= kRadius; ++dr) {
    UVD_UNROLL_WINDOW
    for (int dp = -kRadius; dp <= kRadius; ++dp, ++place) {
      const Reg<V> x = V::load(p + dr * rowbytes + kBytesPerPair * dp);
      const Reg<V> w = lookup<V>(weights, V::abs_diff_u8(x, c));
      const bool last = place + 1 == kPlaces;
      if (place % 2 == 0 && !last) {
        held_x = x, held_w = w;
        continue;
      }
      const Reg<V> xa = place % 2 == 0 ? x : held_x, wa = place % 2 == 0 ? w : held_w;
      const Reg<V> xb = place % 2 == 0 ? V::zero() : x, wb = place % 2 == 0 ? V::zero() : w;
      add_weights_of_two_places<V>(wa, wb, weight_sum);
      add_products_of_two_places<V>(xa, wa, xb, wb, chunk_sum);
      if ((place + 1) % kPlacesPer16BitSum != 0 && !last) continue;
      for (int h = 0; h < 2; ++h) {
        weighted_sum[2 * h] = V::add32(weighted_sum[2 * h], V::widen_lo16(chunk_sum[h]));
        weighted_sum[2 * h + 1] = V::add32(weighted_sum[2 * h + 1], V::widen_hi16(chunk_sum[h]));
        chunk_sum[h] = V::zero();
      }
    }
  }
  // The centre always weighs 17 or 64, so no weight sum is 0.
  return weighted_means_u8<V>(weighted_sum, weight_sum);
}

// The 3x3 mean with range_weight16 keeps narrower sums: a weight sum is at
// most 9 * 17 = 153, a byte, and a weighted sum at most 153 * 255 = 39015,
// 16 bits.
template <typename V>
Reg<V> range_mean3_lanes(const uint8_t* p, ptrdiff_t rowbytes, typename V::Table16 weights) {
  constexpr int kPlaces = 9;
  const Reg<V> c = V::load(p);
  Reg<V> weight_sum = V::zero();
  Reg<V> weighted_sum[2] = {V::zero(), V::zero()};  // lanes of widen_lo8, widen_hi8
  // Places go to the multiply-add in pairs; the first of a pair waits here.
  Reg<V> held_x = V::zero(), held_w = V::zero();
  int place = 0;
  UVD_UNROLL_WINDOW
  for (int dr = -kRangeMean3Radius; dr <= kRangeMean3Radius; ++dr) {
    UVD_UNROLL_WINDOW
    for (int dp = -kRangeMean3Radius; dp <= kRangeMean3Radius; ++dp, ++place) {
      const Reg<V> x = V::load(p + dr * rowbytes + kBytesPerPair * dp);
      const Reg<V> w = lookup<V>(weights, V::abs_diff_u8(x, c));
      weight_sum = V::add8(weight_sum, w);
      if (place % 2 == 0 && place + 1 < kPlaces) {
        held_x = x, held_w = w;
      } else if (place % 2 == 0) {
        add_products_of_two_places<V>(x, w, V::zero(), V::zero(), weighted_sum);
      } else {
        add_products_of_two_places<V>(held_x, held_w, x, w, weighted_sum);
      }
    }
  }
  // The centre always weighs 17, so no weight sum is 0.
  return V::pack_u16_to_u8(divide_u16<V>(weighted_sum[0], V::widen_lo8(weight_sum)),
                           divide_u16<V>(weighted_sum[1], V::widen_hi8(weight_sum)));
}

template <typename V>
void range_mean3_row_x86(const uint8_t* src, ptrdiff_t rowbytes, int groups,
                         typename V::Table16 weights, uint8_t* dst, StripRowKernelFn narrower_row) {
  strip_row_x86<V>(
      src, rowbytes, groups, dst,
      [=](const uint8_t* p) { return range_mean3_lanes<V>(p, rowbytes, weights); }, narrower_row);
}

template <typename V, int kRadius, typename Table>
void range_mean_row_x86(const uint8_t* src, ptrdiff_t rowbytes, int groups, Table weights,
                        uint8_t* dst, StripRowKernelFn narrower_row) {
  strip_row_x86<V>(
      src, rowbytes, groups, dst,
      [=](const uint8_t* p) { return range_mean_lanes<V, kRadius>(p, rowbytes, weights); },
      narrower_row);
}

}  // namespace
}  // namespace uvd

#endif  // UVDENOISE_SRC_STRIP_ROWS_RANGE_MEAN_X86_H_
