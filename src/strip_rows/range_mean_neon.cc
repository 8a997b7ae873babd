// NEON range-weighted means: one group of 8 lanes per step; one 8-byte load
// per window position gives that position's sample for every lane.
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

// Products of at most 64 * 255 sum in 16 bits over four places; each such
// chunk is then widened into the 32-bit weighted sums.
inline constexpr int kPlacesPer16BitSum = 4;

template <int kRadius, typename Table>
inline uint8x8_t range_mean_group(const uint8_t* p, ptrdiff_t rowbytes, Table weights,
                                  uint8_t centre_weight) {
  constexpr int kNeighbours = (2 * kRadius + 1) * (2 * kRadius + 1) - 1;
  const uint8x8_t c = vld1_u8(p);
  // The centre differs from itself by 0, so it always weighs the table's
  // first entry: its terms start the sums and only its neighbours are
  // looked up.
  uint16x8_t weight_sum = vdupq_n_u16(centre_weight);
  const uint16x8_t centre_term = vmull_u8(c, vdup_n_u8(centre_weight));
  uint32x4_t weighted_lo = vmovl_u16(vget_low_u16(centre_term));
  uint32x4_t weighted_hi = vmovl_u16(vget_high_u16(centre_term));
  uint16x8_t chunk_sum = vdupq_n_u16(0);
  int n = 0;  // neighbours so far
  UVD_UNROLL_WINDOW
  for (int dr = -kRadius; dr <= kRadius; ++dr) {
    UVD_UNROLL_WINDOW
    for (int dp = -kRadius; dp <= kRadius; ++dp) {
      if (dr == 0 && dp == 0) continue;
      const uint8x8_t x = vld1_u8(p + dr * rowbytes + kBytesPerPair * dp);
      const uint8x8_t w = lookup(weights, vabd_u8(x, c));
      weight_sum = vaddw_u8(weight_sum, w);
      chunk_sum = vmlal_u8(chunk_sum, w, x);
      ++n;
      if (n % kPlacesPer16BitSum != 0 && n != kNeighbours) continue;
      weighted_lo = vaddw_u16(weighted_lo, vget_low_u16(chunk_sum));
      weighted_hi = vaddw_u16(weighted_hi, vget_high_u16(chunk_sum));
      chunk_sum = vdupq_n_u16(0);
    }
  }
  // The centre weighs 64, so no weight sum is 0.
  return divide_u32x2_to_u8(weighted_lo, weighted_hi, vmovl_u16(vget_low_u16(weight_sum)),
                            vmovl_u16(vget_high_u16(weight_sum)));
}

template <int kRadius, typename Table>
inline void range_mean_row(const uint8_t* src, ptrdiff_t rowbytes, int groups, Table weights,
                           uint8_t centre_weight, uint8_t* dst) {
  strip_row_neon_lanes<false>(src, groups, dst, [=](auto, const uint8_t* p) {
    return range_mean_group<kRadius>(p, rowbytes, weights, centre_weight);
  });
}

}  // namespace

void range_mean3_row_NEON(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  const NeonTable16 weights = load_table16(range_weight16);
  strip_row_neon_lanes<true>(src, groups, dst, [=](auto lanes, const uint8_t* p) {
    return range_mean3_lanes<decltype(lanes)>(p, rowbytes, weights);
  });
}

void range_mean5_row_NEON(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  range_mean_row<kRangeMean5Radius>(src, rowbytes, groups, load_table32(range_weight32),
                                    range_weight32[0], dst);
}

}  // namespace uvd
