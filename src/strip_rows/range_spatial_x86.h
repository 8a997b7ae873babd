// SPDX-License-Identifier: BSD-3-Clause
// The x86 range-and-spatial rows, written once for SSE4.1 and AVX2:
// V::kBytes lanes per step, one load per window position giving that
// position's sample for every lane; the means are rounded to nearest, as in
// the reference. Include only from a file built for V's instruction set,
// after V's helpers; everything here has internal linkage.
#ifndef UVDENOISE_SRC_STRIP_ROWS_RANGE_SPATIAL_X86_H_
#define UVDENOISE_SRC_STRIP_ROWS_RANGE_SPATIAL_X86_H_

#include <cstddef>
#include <cstdint>

#include "cpu/unroll.h"
#include "cpu/x86_ops.h"
#include "strip_rows/range_spatial.h"
#include "strip_rows/spatial_chunks.h"
#include "strip_rows/strip_row_x86.h"

namespace uvd {
namespace {

template <typename V, int kRadius>
Reg<V> range_spatial_lanes(const uint8_t* p, ptrdiff_t rowbytes, typename V::Table32 range) {
  constexpr const SpatialChunks& kChunks = spatial_chunks<kRadius>();
  const Reg<V> c = V::load(p);
  constexpr int kSide = 2 * kRadius + 1;
  // The window is walked chunk by chunk, so one chunk's sums are live at a
  // time: 16-bit range weight sums and sums of range weight times sample,
  // for the lanes of widen_lo8 (h 0) and widen_hi8 (h 1).
  Reg<V> chunk_range_sum[2] = {};
  Reg<V> chunk_weighted_sum[2] = {};
  // Weight sums (at most 64 times the sum of the spatial weights, 772 for
  // 5x5: 16 bits) and the 32-bit weighted sums of the quarters that the
  // 16-bit unpacks select. The packs at the end put every lane back. The
  // centre differs from itself by 0, so it always weighs range_weight32[0]
  // times its spatial weight: its terms start the sums and its place is
  // not looked up.
  constexpr int kCentre = kSide * kRadius + kRadius;
  static_assert(centre_has_own_chunk(kChunks, kCentre, kSide * kSide),
                "other places share the centre's chunk or its class");
  const Reg<V> centre_weight =
      V::splat16(range_weight32[0] * kChunks.weight[kChunks.chunk_of[kCentre]]);
  Reg<V> weight_sum[2] = {centre_weight, centre_weight};
  Reg<V> weighted_sum[4];
  for (int h = 0; h < 2; ++h) {
    const Reg<V> c16 = h == 0 ? V::widen_lo8(c) : V::widen_hi8(c);
    const Reg<V> low = V::mullo16(c16, centre_weight);
    const Reg<V> high = V::mulhi_u16(c16, centre_weight);
    weighted_sum[2 * h] = V::join_lo16(low, high);
    weighted_sum[2 * h + 1] = V::join_hi16(low, high);
  }
  // A chunk's places go to the multiply-adds in pairs; the first of a pair
  // waits here.
  Reg<V> held_x = V::zero(), held_w = V::zero();
  bool holding = false;
  UVD_UNROLL_PLACES
  for (int i = 0; i < kSide * kSide; ++i) {
    const int place = kChunks.by_chunk[i];
    if (place == kCentre) continue;
    const int dr = place / kSide - kRadius, dp = place % kSide - kRadius;
    const Reg<V> x = V::load(p + dr * rowbytes + kBytesPerPair * dp);
    const Reg<V> w = lookup<V>(range, V::abs_diff_u8(x, c));
    const int k = kChunks.chunk_of[place];
    const bool chunk_ends = kChunks.last_place[k] == place;
    if (!holding && !chunk_ends) {
      held_x = x, held_w = w;
      holding = true;
      continue;
    }
    const Reg<V> xa = holding ? held_x : x, wa = holding ? held_w : w;
    const Reg<V> xb = holding ? x : V::zero(), wb = holding ? w : V::zero();
    holding = false;
    add_weights_of_two_places<V>(wa, wb, chunk_range_sum);
    add_products_of_two_places<V>(xa, wa, xb, wb, chunk_weighted_sum);
    if (!chunk_ends) continue;
    // Times the spatial weight, a chunk's weighted sum needs up to 21
    // bits: joined from the low and high halves of the 16-bit product.
    const Reg<V> spatial = V::splat16(kChunks.weight[k]);
    for (int h = 0; h < 2; ++h) {
      weight_sum[h] = V::add16(weight_sum[h], V::mullo16(chunk_range_sum[h], spatial));
      const Reg<V> low = V::mullo16(chunk_weighted_sum[h], spatial);
      const Reg<V> high = V::mulhi_u16(chunk_weighted_sum[h], spatial);
      weighted_sum[2 * h] = V::add32(weighted_sum[2 * h], V::join_lo16(low, high));
      weighted_sum[2 * h + 1] = V::add32(weighted_sum[2 * h + 1], V::join_hi16(low, high));
      chunk_range_sum[h] = chunk_weighted_sum[h] = V::zero();
    }
  }
  // The centre always weighs 64 * 32, so no weight sum is 0; a weighted sum
  // is at most 255 times its weight sum, so the rounded quotient is exact
  // (rounded_weighted_means_u8).
  return rounded_weighted_means_u8<V>(weighted_sum, weight_sum);
}

template <typename V, int kRadius>
void range_spatial_row_x86(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst,
                           StripRowKernelFn narrower_row) {
  const typename V::Table32 range = V::load_table32(range_weight32);
  strip_row_x86<V>(
      src, rowbytes, groups, dst,
      [=](const uint8_t* p) { return range_spatial_lanes<V, kRadius>(p, rowbytes, range); },
      narrower_row);
}

}  // namespace
}  // namespace uvd

#endif  // UVDENOISE_SRC_STRIP_ROWS_RANGE_SPATIAL_X86_H_
