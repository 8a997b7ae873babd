// NEON range-and-spatial filters: one group of 8 lanes per step; one 8-byte
// load per window position gives that position's sample for every lane.
// Range weights and products sum in 16 bits per chunk of equal spatial
// weight (spatial_chunks.h) and are widened once per chunk. The means are
// rounded to nearest, as in the reference.
#include <arm_neon.h>

#include "cpu/neon_helpers.h"
#include "cpu/unroll.h"
#include "strip_rows/range_spatial.h"
#include "strip_rows/spatial_chunks.h"
#include "strip_rows/strip_row_neon.h"

namespace uvd {
namespace {

template <int kRadius>
inline uint8x8_t range_spatial_group(const uint8_t* p, ptrdiff_t rowbytes, NeonTable32 range) {
  constexpr const SpatialChunks& kChunks = spatial_chunks<kRadius>();
  const uint8x8_t c = vld1_u8(p);
  // The window is walked chunk by chunk, so one chunk's sums are live at a
  // time.
  uint16x8_t chunk_range_sum = vdupq_n_u16(0);
  uint16x8_t chunk_weighted_sum = vdupq_n_u16(0);
  // The centre differs from itself by 0, so it always weighs
  // range_weight32[0] times its spatial weight: its terms start the sums and
  // its place is not looked up. At most 64 times the sum of the spatial
  // weights (772 for 5x5): 16 bits.
  constexpr int kSide = 2 * kRadius + 1;
  constexpr int kCentre = kSide * kRadius + kRadius;
  static_assert(centre_has_own_chunk(kChunks, kCentre, kSide * kSide),
                "other places share the centre's chunk or its class");
  const uint16_t centre_weight = range_weight32[0] * kChunks.weight[kChunks.chunk_of[kCentre]];
  uint16x8_t weight_sum = vdupq_n_u16(centre_weight);
  const uint16x8_t c16 = vmovl_u8(c);
  uint32x4_t weighted_lo = vmull_n_u16(vget_low_u16(c16), centre_weight);
  uint32x4_t weighted_hi = vmull_n_u16(vget_high_u16(c16), centre_weight);
  // Where several chunks share a weight, completed chunks go into the sums
  // of their class of equal spatial weight (range weight sums at most
  // 24 * 64, 16 bits), multiplied by the class weight at the end; otherwise
  // each chunk is multiplied by its weight as it completes.
  constexpr bool kFoldByClass = kChunks.count > kChunks.class_count;
  uint16x8_t class_range_sum[kChunks.class_count] = {};
  uint32x4_t class_weighted_lo[kChunks.class_count] = {};
  uint32x4_t class_weighted_hi[kChunks.class_count] = {};
  UVD_UNROLL_PLACES
  for (int i = 0; i < kSide * kSide; ++i) {
    const int place = kChunks.by_chunk[i];
    if (place == kCentre) continue;
    const int dr = place / kSide - kRadius, dp = place % kSide - kRadius;
    const uint8x8_t x = vld1_u8(p + dr * rowbytes + kBytesPerPair * dp);
    const uint8x8_t w = lookup(range, vabd_u8(x, c));
    const int k = kChunks.chunk_of[place];
    chunk_range_sum = vaddw_u8(chunk_range_sum, w);
    chunk_weighted_sum = vmlal_u8(chunk_weighted_sum, w, x);
    if (kChunks.last_place[k] != place) continue;
    if constexpr (kFoldByClass) {
      const int j = kChunks.class_of[k];
      class_range_sum[j] = vaddq_u16(class_range_sum[j], chunk_range_sum);
      class_weighted_lo[j] = vaddw_u16(class_weighted_lo[j], vget_low_u16(chunk_weighted_sum));
      class_weighted_hi[j] = vaddw_u16(class_weighted_hi[j], vget_high_u16(chunk_weighted_sum));
    } else {
      const uint16_t spatial = kChunks.weight[k];
      weight_sum = vmlaq_n_u16(weight_sum, chunk_range_sum, spatial);
      weighted_lo = vmlal_n_u16(weighted_lo, vget_low_u16(chunk_weighted_sum), spatial);
      weighted_hi = vmlal_n_u16(weighted_hi, vget_high_u16(chunk_weighted_sum), spatial);
    }
    chunk_range_sum = chunk_weighted_sum = vdupq_n_u16(0);
  }
  const int centre_class = kChunks.class_of[kChunks.chunk_of[kCentre]];
  for (int j = 0; kFoldByClass && j < kChunks.class_count; ++j) {
    if (j == centre_class) continue;
    const uint16_t spatial = kChunks.class_weight[j];
    weight_sum = vmlaq_n_u16(weight_sum, class_range_sum[j], spatial);
    weighted_lo = vmlaq_n_u32(weighted_lo, class_weighted_lo[j], spatial);
    weighted_hi = vmlaq_n_u32(weighted_hi, class_weighted_hi[j], spatial);
  }
  // The centre always weighs 64 * 32, so no weight sum is 0; the weighted
  // sums reach 255 times the weight sums, at most 255 * 64 * 772.
  return rounded_means_u8(weighted_lo, weighted_hi, vmovl_u16(vget_low_u16(weight_sum)),
                          vmovl_u16(vget_high_u16(weight_sum)));
}

template <int kRadius>
inline void range_spatial_row(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  const NeonTable32 range = load_table32(range_weight32);
  strip_row_neon(src, groups, dst, [=](const uint8_t* p) {
    return range_spatial_group<kRadius>(p, rowbytes, range);
  });
}

}  // namespace

void range_spatial3_row_NEON(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  range_spatial_row<kRangeSpatial3Radius>(src, rowbytes, groups, dst);
}

void range_spatial5_row_NEON(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  range_spatial_row<kRangeSpatial5Radius>(src, rowbytes, groups, dst);
}

}  // namespace uvd
