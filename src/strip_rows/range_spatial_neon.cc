// SPDX-License-Identifier: BSD-3-Clause
// NEON range-and-spatial filters: two groups of 8 lanes per step in q
// registers on AArch64, one group on ARMv7 (whose 16 q registers would
// spill two groups' sums), one load per window position giving that
// position's sample for every lane. Range weights and products sum per
// class of places of equal spatial weight (spatial_chunks.h), each class
// multiplied by its weight once at the end. The means are rounded to
// nearest, as in the reference.
#include <arm_neon.h>

#include "cpu/neon_helpers.h"
#include "cpu/unroll.h"
#include "strip_rows/range_spatial.h"
#include "strip_rows/spatial_chunks.h"
#include "strip_rows/strip_row_neon.h"

namespace uvd {
namespace {

// Places of each class of the window.
struct ClassPlaces {
  int count[kMaxWindowPlaces] = {};
};
constexpr ClassPlaces class_places(const SpatialChunks& chunks, int places) {
  ClassPlaces c;
  for (int place = 0; place < places; ++place) ++c.count[chunks.class_of[chunks.chunk_of[place]]];
  return c;
}

// Per class of equal spatial weight, the range weight sums R (at most
// 20 * 64) and the weighted sums kept modulo 2^16 (see weighted_offsets).
// The weight sum W, the sum of each class's R times its spatial weight with
// the centre's, holds at most 64 times the sum of the spatial weights (772
// for 5x5), 16 bits; the weighted sum is c * W plus each class's offsets
// times its spatial weight, at most 255 * W, in 32 bits.
template <int kRadius, typename B>
__attribute__((always_inline)) inline typename B::Bytes range_spatial_lanes(const uint8_t* p,
                                                                            ptrdiff_t rowbytes,
                                                                            NeonTable32 range) {
  using Bytes = typename B::Bytes;
  constexpr int kHalves = B::kHalves;
  constexpr const SpatialChunks& kChunks = spatial_chunks<kRadius>();
  constexpr int kClasses = kChunks.class_count;
  constexpr int kSide = 2 * kRadius + 1;
  constexpr int kCentre = kSide * kRadius + kRadius;
  static_assert(centre_has_own_chunk(kChunks, kCentre, kSide * kSide),
                "other places share the centre's chunk or its class");
  const int centre_class = kChunks.class_of[kChunks.chunk_of[kCentre]];
  constexpr ClassPlaces kClassPlaces = class_places(kChunks, kSide * kSide);
  const Bytes c = B::load(p);
  uint16x8_t wrapped[kClasses][kHalves];
  GroupedRangeSum<B, 3> range_sum[kClasses];
  bool class_started[kClasses] = {};
  // The places chunk by chunk, so that one class's sums are live at a time.
  UVD_UNROLL_PLACES
  for (int i = 0; i < kSide * kSide; ++i) {
    const int place = kChunks.by_chunk[i];
    if (place == kCentre) continue;
    const int dr = place / kSide - kRadius, dp = place % kSide - kRadius;
    const Bytes x = B::load(p + dr * rowbytes + kBytesPerPair * dp);
    const Bytes w = lookup(range, B::abd(x, c));
    const int j = kChunks.class_of[kChunks.chunk_of[place]];
    for (int h = 0; h < kHalves; ++h) {
      wrapped[j][h] = class_started[j] ? B::mlal(wrapped[j][h], w, x, h) : B::mull(w, x, h);
    }
    class_started[j] = true;
    range_sum[j].add(w);
  }
  // The centre differs from itself by 0, so it always weighs
  // range_weight32[0] times its spatial weight and adds c times that to the
  // weighted sum. It always weighs 64 * 32, so no weight sum is 0. A class
  // of at most four places has its weighted sum exact in 16 bits (at most
  // 4 * 64 * 255); a larger one gives c * R plus its offsets.
  const uint16_t centre_weight = range_weight32[0] * kChunks.class_weight[centre_class];
  for (int j = 0; j < kClasses; ++j) range_sum[j].finish();
  uint8x8_t means[kHalves];
  for (int h = 0; h < kHalves; ++h) {
    // First the centre's and the larger classes' weights, whose weighted
    // sums start from c times them.
    uint16x8_t weight_sum = vdupq_n_u16(centre_weight);
    for (int j = 0; j < kClasses; ++j) {
      if (j == centre_class || kClassPlaces.count[j] <= kMaxPlacesPerChunk) continue;
      weight_sum = vmlaq_n_u16(weight_sum, range_sum[j].sum[h], kChunks.class_weight[j]);
    }
    const uint16x8_t c16 = B::movl(c, h);
    uint32x4_t weighted_lo = vmull_u16(vget_low_u16(c16), vget_low_u16(weight_sum));
    uint32x4_t weighted_hi = vmull_u16(vget_high_u16(c16), vget_high_u16(weight_sum));
    for (int j = 0; j < kClasses; ++j) {
      if (j == centre_class) continue;
      const uint16_t spatial = kChunks.class_weight[j];
      if (kClassPlaces.count[j] <= kMaxPlacesPerChunk) {
        weight_sum = vmlaq_n_u16(weight_sum, range_sum[j].sum[h], spatial);
        weighted_lo = vmlal_n_u16(weighted_lo, vget_low_u16(wrapped[j][h]), spatial);
        weighted_hi = mlal_high_n_u16(weighted_hi, wrapped[j][h], spatial);
        continue;
      }
      // Sums modulo 2^32: the signed offsets add as they are.
      const int16x8_t offsets = weighted_offsets(wrapped[j][h], c16, range_sum[j].sum[h]);
      weighted_lo = vreinterpretq_u32_s32(
          vmlal_n_s16(vreinterpretq_s32_u32(weighted_lo), vget_low_s16(offsets), spatial));
      weighted_hi = vreinterpretq_u32_s32(
          mlal_high_n_s16(vreinterpretq_s32_u32(weighted_hi), offsets, spatial));
    }
    means[h] = rounded_means_u8<true>(weighted_lo, weighted_hi, vmovl_u16(vget_low_u16(weight_sum)),
                                      vmovl_u16(vget_high_u16(weight_sum)));
  }
  return B::combine(means);
}

// The walk of strip_row_neon_lanes written out, so that the table stays in
// registers: captured by its lambda, it is reloaded after every store, which
// as a byte store may write it.
template <int kRadius>
inline void range_spatial_row(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  const NeonTable32 range = load_table32(range_weight32);
  int g = 0;
  if constexpr (kNeonQRegisters >= 32) {
    for (; g + 2 <= groups; g += 2) {
      const ptrdiff_t offset = ptrdiff_t{g} * kGroupBytes;
      NeonTwoGroups::store(
          dst + offset, range_spatial_lanes<kRadius, NeonTwoGroups>(src + offset, rowbytes, range));
    }
  }
  for (; g < groups; ++g) {
    const ptrdiff_t offset = ptrdiff_t{g} * kGroupBytes;
    NeonGroup::store(dst + offset,
                     range_spatial_lanes<kRadius, NeonGroup>(src + offset, rowbytes, range));
  }
}

}  // namespace

void range_spatial3_row_NEON(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  range_spatial_row<kRangeSpatial3Radius>(src, rowbytes, groups, dst);
}

void range_spatial5_row_NEON(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  range_spatial_row<kRangeSpatial5Radius>(src, rowbytes, groups, dst);
}

}  // namespace uvd
