// SPDX-License-Identifier: BSD-3-Clause
// NEON range-weighted means: two groups of 8 lanes per step in q registers
// (one for a row's last odd group); one load per window position gives that
// position's sample for every lane.
#include <arm_neon.h>

#include "cpu/neon_helpers.h"
#include "cpu/unroll.h"
#include "strip_rows/range_mean.h"
#include "strip_rows/strip_row_neon.h"
#include "tables/weight_tables.h"

namespace uvd {
namespace {

// The 3x3 mean with range_weight16 keeps narrower sums: a weight sum is at
// most 9 * 17 = 153, a byte, and a weighted sum at most 153 * 255 = 39015,
// 16 bits.
template <typename B>
inline typename B::Bytes range_mean3_lanes(const uint8_t* p, ptrdiff_t rowbytes,
                                           NeonTable16 weights) {
  using Bytes = typename B::Bytes;
  constexpr int kHalves = B::kHalves;
  const Bytes c = B::load(p);
  // The centre differs from itself by 0, so it always weighs the table's
  // first entry: its terms start the sums and only its neighbours are
  // looked up.
  const Bytes centre_weight = B::dup(range_weight16[0]);
  Bytes weight_sum = centre_weight;
  uint16x8_t weighted_sum[kHalves];
  for (int h = 0; h < kHalves; ++h) weighted_sum[h] = B::mull(c, centre_weight, h);
  UVD_UNROLL_WINDOW
  for (int dr = -kRangeMean3Radius; dr <= kRangeMean3Radius; ++dr) {
    UVD_UNROLL_WINDOW
    for (int dp = -kRangeMean3Radius; dp <= kRangeMean3Radius; ++dp) {
      if (dr == 0 && dp == 0) continue;
      const Bytes x = B::load(p + dr * rowbytes + kBytesPerPair * dp);
      const Bytes w = lookup(weights, B::abd(x, c));
      weight_sum = B::add(weight_sum, w);
      for (int h = 0; h < kHalves; ++h) weighted_sum[h] = B::mlal(weighted_sum[h], w, x, h);
    }
  }
  // The centre weighs 17, so no weight sum is 0.
  uint8x8_t means[kHalves];
  for (int h = 0; h < kHalves; ++h) {
    means[h] = divide_u16_to_u8(weighted_sum[h], B::movl(weight_sum, h));
  }
  return B::combine(means);
}

// The 5x5 mean: 16-bit weight sums (at most 25 * 64) and weighted sums kept
// modulo 2^16 (see weighted_offsets).
template <int kRadius, typename B>
inline typename B::Bytes range_mean_lanes(const uint8_t* p, ptrdiff_t rowbytes,
                                          NeonTable32 weights) {
  using Bytes = typename B::Bytes;
  constexpr int kHalves = B::kHalves;
  const Bytes c = B::load(p);
  // The centre differs from itself by 0, so it always weighs the table's
  // first entry: its term starts the weighted sums, its weight is added at
  // the end, and only its neighbours are looked up.
  const uint8_t centre_weight = range_weight32[0];
  uint16x8_t wrapped[kHalves];
  for (int h = 0; h < kHalves; ++h) wrapped[h] = B::mull(c, B::dup(centre_weight), h);
  // Weights in bytes two places at a time: three spill the ARMv7 loop.
  GroupedRangeSum<B, 2> range;
  UVD_UNROLL_WINDOW
  for (int dr = -kRadius; dr <= kRadius; ++dr) {
    UVD_UNROLL_WINDOW
    for (int dp = -kRadius; dp <= kRadius; ++dp) {
      if (dr == 0 && dp == 0) continue;
      const Bytes x = B::load(p + dr * rowbytes + kBytesPerPair * dp);
      const Bytes w = lookup(weights, B::abd(x, c));
      for (int h = 0; h < kHalves; ++h) wrapped[h] = B::mlal(wrapped[h], w, x, h);
      range.add(w);
    }
  }
  range.finish();
  // The centre weighs 64, so no weight sum is 0.
  uint8x8_t means[kHalves];
  for (int h = 0; h < kHalves; ++h) {
    const uint16x8_t c16 = B::movl(c, h);
    const uint16x8_t weight_sum = vaddq_u16(range.sum[h], vdupq_n_u16(centre_weight));
    const int16x8_t offsets = weighted_offsets(wrapped[h], c16, weight_sum);
    means[h] = divide_u32x2_to_u8(
        add_offsets_low(c16, weight_sum, offsets), add_offsets_high(c16, weight_sum, offsets),
        vmovl_u16(vget_low_u16(weight_sum)), vmovl_u16(vget_high_u16(weight_sum)));
  }
  return B::combine(means);
}

}  // namespace

void range_mean3_row_NEON(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  const NeonTable16 weights = load_table16(range_weight16);
  strip_row_neon_lanes<true>(src, groups, dst, [=](auto lanes, const uint8_t* p) {
    return range_mean3_lanes<decltype(lanes)>(p, rowbytes, weights);
  });
}

void range_mean5_row_NEON(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  const NeonTable32 weights = load_table32(range_weight32);
  strip_row_neon_lanes<true>(src, groups, dst, [=](auto lanes, const uint8_t* p) {
    return range_mean_lanes<kRangeMean5Radius, decltype(lanes)>(p, rowbytes, weights);
  });
}

}  // namespace uvd
